/*
 * Takes a target path from the save dialog and puts bytes there through a ReplacingFile, either
 * from memory or from a libcurl transfer. Both entry points turn a dialog failure into an error
 * and an empty choice into false, then create, write and commit in that order; returning before
 * the commit destroys the ReplacingFile, which drops the temporary file. In a download, libcurl
 * calls on_body during curl_easy_perform, and the Download struct carries the open file and the
 * reason for a stop back to download_file, which picks the error to report.
 */
#include "files/save_download.h"

#include "files/replacing_file.h"
#include "https_client/https_client.h"
#include "recording_store/upload.h"
#include "support/os_error.h"

#include <optional>

namespace files {

namespace {

using platform::host::FileFilter;

// Gives an error, an empty optional when nothing was chosen, or the path. The error may come from
// a missing dialogs object, from run_blocking or from the dialog itself.
support::Result<std::optional<std::filesystem::path>>
ask_for_target(const DialogContext& dialog, const std::string& default_name,
               const FileFilter& filter) {
    if (dialog.dialogs == nullptr)
        return support::make_error("the desktop's file dialogs are not available");
    const std::string suggested = suggested_file_name(default_name);
    auto joined = platform::host::run_blocking(dialog.runtime, [&] {
        return dialog.dialogs->save_file(dialog.window_label, suggested, filter);
    });
    if (!joined)
        return joined.error();
    return std::move(joined.value());
}

support::Error os_error(int error) {
    return support::make_error(support::os_error_text(error));
}

// The download's state while the body arrives: the file it goes to is opened with the
// first byte (or at the end, for an empty body), never before a success status.
struct Download {
    const https_client::ResponseHead* head = nullptr;
    std::filesystem::path target;
    std::optional<ReplacingFile> file;
    // The errno is kept here because a libcurl callback can only say that it failed, not why.
    int write_error = 0;
    bool refused_status = false;

    bool open_file() {
        if (file)
            return true;
        auto created = ReplacingFile::create(target);
        if (created.index() != 0) {
            write_error = std::get<1>(created);
            return false;
        }
        file.emplace(std::move(std::get<0>(created)));
        return true;
    }
};

// libcurl takes a return value other than length as a failure and ends the transfer. Zero does
// that for a non-empty piece, but for an empty one zero would mean success, so 1 is returned
// instead.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& download = *static_cast<Download*>(user);
    const std::size_t length = size * count;
    if (download.head->status < 200 || download.head->status > 299) {
        // The answer is the status alone: stop before reading its body.
        download.refused_status = true;
        return length == 0 ? 1 : 0;
    }
    if (!download.open_file())
        return length == 0 ? 1 : 0;
    if (int error = download.file->write({reinterpret_cast<const std::uint8_t*>(data), length})) {
        download.write_error = error;
        return length == 0 ? 1 : 0;
    }
    return length;
}

} // namespace

std::string suggested_file_name(const std::string& default_name) {
    // Without a '/', rfind gives npos and npos + 1 wraps to 0, so the whole name is kept;
    // "a/b.pdf" gives "b.pdf".
    std::string name = default_name.substr(default_name.rfind('/') + 1);
    std::erase(name, '\0');
    if (name == "." || name == "..")
        return "";
    return name;
}

support::Result<nlohmann::json> save_file(const DialogContext& dialog,
                                          const std::string& default_name, const FileFilter& filter,
                                          std::span<const std::uint8_t> contents) {
    auto target = ask_for_target(dialog, default_name, filter);
    if (!target)
        return target.error();
    if (!target.value())
        return nlohmann::json(false);
    auto created = ReplacingFile::create(*target.value());
    if (created.index() != 0)
        return os_error(std::get<1>(created));
    auto& file = std::get<0>(created);
    if (int error = file.write(contents))
        return os_error(error);
    if (int error = file.commit())
        return os_error(error);
    return nlohmann::json(true);
}

support::Result<nlohmann::json> download_file(const DialogContext& dialog, const std::string& url,
                                              const std::string& default_name,
                                              const FileFilter& filter) {
    // Checked before the dialog: a refused address never asks the person anything.
    if (!https_client::is_https_url(url))
        return support::make_error("Refused to download: only https is allowed");
    auto target = ask_for_target(dialog, default_name, filter);
    if (!target)
        return target.error();
    if (!target.value())
        return nlohmann::json(false);

    auto request = https_client::Request::create(url);
    if (!request)
        return support::make_error("request error: " + request.error_text());
    request->follow_redirects();
    Download download;
    // The head lives in the request's heap state, so on_body sees the status that on_header has
    // just read.
    download.head = &request->head();
    download.target = *target.value();
    CURL* h = request->handle();
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &download);
    const CURLcode outcome = curl_easy_perform(h);

    auto client_text = [&] {
        return recording_store::utf8_lossy_prefix(request->failure_text(outcome),
                                                  std::string::npos);
    };
    const auto& head = request->head();
    // A stop made by on_body also makes perform fail, so the specific causes are tested before the
    // general read error. A 404 with a body sets refused_status and ends as "HTTP 404"; a failed
    // write has a 2xx status and ends as the errno's text.
    if (outcome != CURLE_OK && !head.final_headers && !download.refused_status)
        return support::make_error("request error: " + client_text());
    if (head.status < 200 || head.status > 299)
        return support::make_error("HTTP " + std::to_string(head.status));
    if (download.write_error != 0)
        return os_error(download.write_error);
    if (outcome != CURLE_OK)
        return support::make_error("read error: " + client_text());
    if (!download.open_file()) // an empty body: the file is made now
        return os_error(download.write_error);
    // Only a complete transfer with a 2xx status gets here, so a body that broke off never
    // replaces the target.
    if (int error = download.file->commit())
        return os_error(error);
    return nlohmann::json(true);
}

} // namespace files
