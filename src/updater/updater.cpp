/*
 * Finds, downloads and installs a newer version of the program in three steps that share state.
 * check() reads a manifest from the endpoints and records an offer in `found_`, download() turns
 * that offer into a verified file recorded in `downloaded_`, and install() verifies the file again
 * while copying it over the executable. Each step holds `busy_` while it runs, so two cannot
 * overlap. Network reads go through fetch(), which passes body pieces to a BodySink as they
 * arrive. Downloads live in a locked private folder that forget_download() removes.
 */
#include "updater/updater.h"

#include "files/replacing_file.h"
#include "https_client/https_client.h"
#include "support/os_error.h"
#include "updater/minisign.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <span>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace updater {

namespace {

using nlohmann::json;

constexpr int kMaxRedirects = 10;
constexpr std::size_t kMaxManifestBytes = 1 << 20;
constexpr std::uint64_t kProgressStep = 64 * 1024;
// Used both to name new folders and to recognise old ones, so a changed prefix leaves folders made
// under the former one uncollected.
constexpr std::string_view kDownloadFolderPrefix = "norvane-update-";

support::Error os_failure(std::string what, int error) {
    return support::make_error(std::move(what) + ": " + support::os_error_text(error));
}

// ---------------------------------------------------------------- HTTPS

// What a GET hands on: the announced length once a success's headers are in (nothing when
// the server announced none), then the body in pieces. Either may stop the transfer by
// answering an error text.
struct BodySink {
    std::function<std::optional<std::string>(std::optional<std::uint64_t>)> on_start;
    std::function<std::optional<std::string>(std::span<const std::uint8_t>)> on_body;
};

// What the curl callback needs during one request. It lives on fetch()'s stack and points at the
// request's head and at the sink, so all of them must last until curl_easy_perform() returns.
struct Transfer {
    const https_client::ResponseHead* head = nullptr;
    CURL* handle = nullptr;
    BodySink* sink = nullptr;
    bool started = false;
    std::optional<std::string> stopped; // the sink's reason
};

std::optional<std::uint64_t> announced_length(CURL* handle) {
    curl_off_t length = -1;
    // curl reports -1 for a length the server did not announce, which becomes nothing here and not
    // a huge unsigned number.
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK ||
        length < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(length);
}

// Called by curl for each piece of body. Any answer other than `length` makes curl abort the
// transfer with a write error; for an empty piece 0 would mean success, so 1 is answered instead.
// The data is valid during the call only, so a sink must copy what it keeps.
std::size_t on_transfer_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    // A redirect's or a failure's body is not read: the status decides.
    if (transfer.head->status < 200 || transfer.head->status > 299)
        return length == 0 ? 1 : 0;
    // Runs before the first piece of a success and not again, so the sink hears the length ahead
    // of any bytes. If it refuses, on_body is not called.
    if (!transfer.started) {
        transfer.started = true;
        transfer.stopped = transfer.sink->on_start(announced_length(transfer.handle));
    }
    if (!transfer.stopped)
        transfer.stopped =
            transfer.sink->on_body({reinterpret_cast<const std::uint8_t*>(data), length});
    return transfer.stopped ? (length == 0 ? 1 : 0) : length;
}

// GETs the address, following redirects to https addresses only (each hop on a fresh
// request of the shared HTTPS client, so that every address is checked before it is asked).
support::Result<void> fetch(std::string url, BodySink& sink) {
    // Hop 0 is the original address, so up to 11 requests are made and 10 redirects followed. An
    // eleventh redirect ends the loop and gives the error after it.
    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
        if (!https_client::is_https_url(url))
            return support::make_error(
                hop == 0
                    ? "refused: the update address is not https (" + url + ")"
                    : "refused: the update server redirected to " + url + ", which is not https");
        auto request = https_client::Request::create(url);
        if (!request)
            return request.error();
        CURL* handle = request->handle();
        Transfer transfer{&request->head(), handle, &sink, false, std::nullopt};
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_transfer_body);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
        // The checks below depend on their order, because on_transfer_body() aborts on purpose. A
        // sink that refused also shows up as a curl error, so its own reason is taken first. A
        // redirect with a body ends in a write error too, so the status is looked at before
        // `outcome`.
        const CURLcode outcome = curl_easy_perform(handle);
        const auto& head = request->head();

        if (transfer.stopped)
            return support::make_error(*transfer.stopped);
        if (head.status >= 300 && head.status <= 399 && head.has_location) {
            // curl works out the full address here, also from a relative Location header. The
            // string belongs to the handle, so it is copied into `url` before this hop's request
            // is destroyed.
            char* next = nullptr;
            if (curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &next) != CURLE_OK || !next)
                return support::make_error("the update server answered HTTP " +
                                           std::to_string(head.status) +
                                           " with an address that cannot be followed");
            url = next;
            continue;
        }
        // Without final headers there is no status to judge, so the connection itself failed. When
        // headers did arrive, a bad status is reported ahead of a transfer error, which may come
        // from the body having been refused.
        if (outcome != CURLE_OK && !head.final_headers)
            return support::make_error("could not reach the update server: " +
                                       request->failure_text(outcome));
        if (head.status < 200 || head.status > 299)
            return support::make_error("the update server answered HTTP " +
                                       std::to_string(head.status) + " for " + url);
        if (outcome != CURLE_OK)
            return support::make_error("the transfer broke off: " + request->failure_text(outcome));
        // curl does not call the write callback when there is no body, so the sink's start is made
        // up for here. That way on_start runs for each successful answer.
        if (!transfer.started) { // an empty body
            if (auto stop = sink.on_start(announced_length(handle)))
                return support::make_error(*stop);
        }
        return {};
    }
    return support::make_error("the update server redirected more than " +
                               std::to_string(kMaxRedirects) + " times");
}

// ---------------------------------------------------------------- manifest

struct Manifest {
    app_config::SemVer version;
    std::string version_text;
    std::string notes;
    std::optional<std::string> date;
    // Points into the JSON document given to read_manifest(), which therefore has to outlive this
    // struct; null when the manifest has no platforms object.
    const json* platforms = nullptr;
};

support::Result<json> read_manifest_json(const std::string& text) {
    json manifest = json::parse(text, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object())
        return support::make_error("the update manifest is not a JSON object");
    return manifest;
}

// The version is the one required field. Notes, date and platforms of a wrong type are treated as
// absent, so a null "pub_date" does not spoil the manifest; a missing platforms object matters
// later, and then only if the version is newer.
support::Result<Manifest> read_manifest(const json& manifest) {
    Manifest read;
    auto version = manifest.find("version");
    if (version == manifest.end() || !version->is_string())
        return support::make_error("the update manifest names no version");
    read.version_text = version->get<std::string>();
    auto parsed = app_config::parse_semver(read.version_text);
    if (!parsed)
        return support::make_error("the update manifest's version \"" + read.version_text +
                                   "\" is not a semantic version");
    read.version = std::move(*parsed);
    if (auto notes = manifest.find("notes"); notes != manifest.end() && notes->is_string())
        read.notes = notes->get<std::string>();
    if (auto date = manifest.find("pub_date"); date != manifest.end() && date->is_string())
        read.date = date->get<std::string>();
    if (auto platforms = manifest.find("platforms");
        platforms != manifest.end() && platforms->is_object())
        read.platforms = &*platforms;
    return read;
}

// ---------------------------------------------------------------- files

struct FileCloser {
    // unique_ptr does not call its deleter for a null pointer, so a failed fopen() does not reach
    // fclose().
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// A read-only file system counts as well: install() answers all three with the advice about the
// package manager.
bool is_permission_error(int error) {
    return error == EACCES || error == EPERM || error == EROFS;
}

// Builds a new check for each pass over the file, since finish() uses one up. download() and
// install() each call it, with the signature text taken from the manifest.
support::Result<SignatureCheck> start_check(const std::string& public_key,
                                            const std::string& signature_text) {
    auto key = parse_public_key(public_key);
    if (!key)
        return key.error();
    auto signature = parse_signature(signature_text);
    if (!signature)
        return signature.error();
    return SignatureCheck::begin(*key, *signature);
}

// An open, locked descriptor of the folder, or -1 when another updater holds it (or it is not
// a folder of this user).
int lock_folder(const std::filesystem::path& folder) {
    // O_NOFOLLOW refuses a symbolic link under the expected name, and O_CLOEXEC keeps a child
    // program from inheriting the descriptor and holding the lock on. The lock belongs to this
    // open descriptor: it lasts until the descriptor is closed or the process ends, even by a
    // crash, which is how an abandoned folder is recognised.
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat metadata {};
    // LOCK_NB makes a held lock fail at once instead of waiting. A failed open skips these tests
    // and returns its -1 below.
    if (fd >= 0 && (fstat(fd, &metadata) != 0 || metadata.st_uid != geteuid() ||
                    flock(fd, LOCK_EX | LOCK_NB) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Download folders of this user that no running updater holds: left by a program that was
// killed or crashed between a download and its install.
void remove_stale_downloads(const std::filesystem::path& download_dir) {
    // With an error code given, a directory that cannot be opened yields no entries and the
    // cleanup does nothing.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(download_dir, error)) {
        if (!entry.path().filename().string().starts_with(kDownloadFolderPrefix))
            continue;
        int lock = lock_folder(entry.path());
        if (lock < 0)
            continue;
        // The lock is kept until the removal is over. What cannot be removed is left for a later
        // start.
        std::error_code ignored;
        std::filesystem::remove_all(entry.path(), ignored);
        close(lock);
    }
}

} // namespace

// The result is looked up as a key in the manifest's "platforms", so the spelling must match what
// the manifest uses. It follows the architecture the program was built for, not the machine: a
// 32-bit x86 build on a 64-bit system asks for "linux-i686".
std::string this_target() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#elif defined(__i386__)
    return "linux-i686";
#elif defined(__arm__)
    return "linux-armv7";
#else
    return "linux-unknown";
#endif
}

support::Result<UpdaterSettings> settings_from_config(const json& entry, std::string_view version,
                                                      const std::filesystem::path& executable) {
    UpdaterSettings settings;
    if (!entry.is_object())
        return support::make_error("the updater has no settings");
    if (auto endpoints = entry.find("endpoints"); endpoints != entry.end() && endpoints->is_array())
        for (const auto& endpoint : *endpoints)
            if (endpoint.is_string())
                settings.endpoints.push_back(endpoint.get<std::string>());
    // check() relies on at least one endpoint, because after its loop it reads the last error
    // without testing for one. Entries that are not strings were skipped above and do not count.
    if (settings.endpoints.empty())
        return support::make_error("the updater's settings name no endpoint");
    auto pubkey = entry.find("pubkey");
    if (pubkey == entry.end() || !pubkey->is_string())
        return support::make_error("the updater's settings name no public key");
    // Stored as text and not parsed here; a malformed key shows up when start_check() reads it.
    settings.public_key = pubkey->get<std::string>();
    auto current = app_config::parse_semver(version);
    if (!current)
        return support::make_error("the program's version \"" + std::string(version) +
                                   "\" is not a semantic version");
    settings.current_version = std::move(*current);
    settings.target = this_target();
    settings.executable = executable;
    std::error_code ignored;
    settings.download_dir = std::filesystem::temp_directory_path(ignored);
    // The lookup gives an empty path on failure, for example when TMPDIR names something that is
    // not a directory.
    if (settings.download_dir.empty())
        settings.download_dir = "/tmp";
    return settings;
}

Updater::Updater(UpdaterSettings settings) : settings_(std::move(settings)) {
    // Done before this object has a folder of its own. An empty path skips the cleanup.
    if (!settings_.download_dir.empty())
        remove_stale_downloads(settings_.download_dir);
}

Updater::~Updater() {
    forget_download();
}

// Brings the object back to having no download, and does nothing harmful when there is none. It
// does not take `busy_`: the three steps call it while they hold that lock. The file is unlinked
// first because rmdir() succeeds on an empty folder only.
void Updater::forget_download() {
    if (downloaded_)
        unlink(downloaded_->file.c_str());
    downloaded_.reset();
    // The private folder goes with its file (a later download makes a new one).
    if (!download_folder_.empty() && rmdir(download_folder_.c_str()) == 0) {
        // The lock is released after the folder is gone, so another updater cannot take it for
        // abandoned in between. If rmdir() fails, say because a temporary file is still inside,
        // path and lock are kept and the next download uses the same folder again.
        download_folder_.clear();
        close(download_folder_lock_);
        download_folder_lock_ = -1;
    }
}

support::Result<UpdateInfo> Updater::check() {
    // Does not wait: a call made while another step runs gets an error at once.
    std::unique_lock lock(busy_, std::try_to_lock);
    if (!lock)
        return support::make_error("another update step is running");
    // What an earlier check offered no longer holds: a check that fails offers nothing, so a
    // download after it cannot fetch a version the server no longer vouches for.
    found_.reset();

    std::optional<support::Error> last_error;
    for (const auto& endpoint : settings_.endpoints) {
        // Declared inside the loop, so part of a manifest from an endpoint that broke off does not
        // end up in front of the next one's text.
        std::string text;
        BodySink sink{[](std::optional<std::uint64_t> length) -> std::optional<std::string> {
                          if (length && *length > kMaxManifestBytes)
                              return "the update manifest is larger than 1 MiB";
                          return std::nullopt;
                      },
                      [&](std::span<const std::uint8_t> bytes) -> std::optional<std::string> {
                          // Counts what really arrives, since the length may not have been
                          // announced. A manifest of exactly 1048576 bytes still passes.
                          if (text.size() + bytes.size() > kMaxManifestBytes)
                              return "the update manifest is larger than 1 MiB";
                          text.append(bytes.begin(), bytes.end());
                          return std::nullopt;
                      }};
        // The next endpoint is tried only when fetching fails. Once a manifest has arrived its
        // content is final, and a malformed one ends the check with its error.
        if (auto fetched = fetch(endpoint, sink); !fetched) {
            last_error = fetched.error();
            continue;
        }
        auto document = read_manifest_json(text);
        if (!document)
            return document.error();
        auto manifest = read_manifest(*document);
        if (!manifest)
            return manifest.error();

        UpdateInfo info;
        info.version = manifest->version_text;
        info.current_version = settings_.current_version.to_string();
        info.notes = manifest->notes;
        info.date = manifest->date;
        // Strictly greater: with 1.4.0 running, a manifest naming 1.4.0 or 1.3.9 offers nothing.
        // The platform entry is not looked at in that case, so its absence is no error.
        info.available = manifest->version > settings_.current_version;
        if (!info.available) {
            found_.reset();
            return info;
        }
        const json* platform = nullptr;
        if (manifest->platforms)
            if (auto entry = manifest->platforms->find(settings_.target);
                entry != manifest->platforms->end() && entry->is_object())
                platform = &*entry;
        if (!platform)
            return support::make_error("the update manifest offers version " + info.version +
                                       " but no file for " + settings_.target);
        auto url = platform->find("url");
        auto signature = platform->find("signature");
        if (url == platform->end() || !url->is_string() || signature == platform->end() ||
            !signature->is_string())
            return support::make_error("the update manifest's entry for " + settings_.target +
                                       " needs a url and a signature");
        Found found{info.version, url->get<std::string>(), signature->get<std::string>()};
        // A finished download survives a repeated check as long as the offer is the same. All
        // three values count: the same version published with another signature makes the old file
        // useless.
        if (downloaded_ &&
            (downloaded_->update.version != found.version || downloaded_->update.url != found.url ||
             downloaded_->update.signature != found.signature))
            forget_download();
        found_ = std::move(found);
        return info;
    }
    // Reached when every endpoint failed to deliver; the error of the last one tried is given.
    return *last_error;
}

support::Result<std::string> Updater::download(const ProgressHandler& on_progress) {
    std::unique_lock lock(busy_, std::try_to_lock);
    if (!lock)
        return support::make_error("another update step is running");
    if (!found_)
        return support::make_error("there is no newer version to download");
    // A copy, since it later becomes part of `downloaded_` as the record of what the file is. The
    // previous download goes first, so at most one is kept.
    const Found update = *found_;
    forget_download();

    // The signature is read before anything is downloaded: one of another key is refused now.
    auto check = start_check(settings_.public_key, update.signature);
    if (!check)
        return check.error();
    // fetch() makes the same test, but doing it here refuses the address before a folder is
    // created.
    if (!https_client::is_https_url(update.url))
        return support::make_error("refused: the update's download address is not https (" +
                                   update.url + ")");

    // Still set when an earlier cleanup could not remove the folder, which is then used again.
    if (download_folder_.empty()) {
        std::string folder =
            (settings_.download_dir / (std::string(kDownloadFolderPrefix) + "XXXXXX")).string();
        // mkdtemp() writes the chosen name over the six X characters, so it needs a modifiable
        // string. It creates the folder with access for this user alone.
        if (mkdtemp(folder.data()) == nullptr)
            return os_failure("cannot make a folder for the download in " +
                                  settings_.download_dir.string(),
                              errno);
        download_folder_ = folder;
        // Held for as long as the folder exists, so that remove_stale_downloads() in another
        // running updater passes it over.
        download_folder_lock_ = lock_folder(download_folder_);
    }
    // A failed download leaves nothing: its folder goes after its temporary file (declared
    // before it, so removed after it).
    struct FolderCleanup {
        Updater& updater;
        // Stays false on every early return below, so each failure clears the folder away; it is
        // set once the file is in place.
        bool keep = false;
        ~FolderCleanup() {
            if (!keep)
                updater.forget_download();
        }
    } cleanup{*this};
    // The file gets its name only once all of it is written.
    const std::filesystem::path file = download_folder_ / "update";
    auto created = files::ReplacingFile::create(file);
    // The variant's first alternative is the open file, the second an error number.
    if (created.index() != 0)
        return os_failure("cannot write the download to " + file.string(), std::get<1>(created));
    auto& out = std::get<0>(created);

    std::uint64_t downloaded = 0;
    std::uint64_t reported = 0;
    std::optional<std::uint64_t> total;
    auto tell = [&](DownloadProgress::Kind kind) {
        if (on_progress)
            on_progress(DownloadProgress{kind, downloaded, total});
    };
    BodySink sink{[&](std::optional<std::uint64_t> length) -> std::optional<std::string> {
                      // fetch() does not start the sink for redirects, so Started is told once per
                      // download, with the total of the final answer.
                      total = length;
                      tell(DownloadProgress::Kind::Started);
                      return std::nullopt;
                  },
                  [&](std::span<const std::uint8_t> bytes) -> std::optional<std::string> {
                      // write() answers 0 or an error number. A failure is turned into text here,
                      // because a sink can stop the transfer with a text only.
                      if (int error = out.write(bytes))
                          return "cannot write the download to " + file.string() + ": " +
                                 support::os_error_text(error);
                      check->update(bytes);
                      downloaded += bytes.size();
                      // Limits the reports to one per 64 KiB and one at the end. For 100000 bytes
                      // in pieces of 16384, the fourth piece reaches 65536 and is reported, the
                      // fifth and sixth are not, and the last 1696 bytes are because the total is
                      // reached. Without an announced length the second test is false, and
                      // Finished carries the final count.
                      if (downloaded - reported >= kProgressStep || downloaded == total) {
                          reported = downloaded;
                          tell(DownloadProgress::Kind::Progress);
                      }
                      return std::nullopt;
                  }};
    auto fetched = fetch(update.url, sink);
    if (!fetched) {
        // `total` is set only after a success's headers came in, so a server that could not be
        // reached gives the plain error.
        if (total && downloaded < *total)
            return support::make_error(
                "the download broke off after " + std::to_string(downloaded) + " of " +
                std::to_string(*total) + " bytes (" + fetched.error_text() + ")");
        return fetched.error();
    }
    // Has to precede commit(): a file that fails the signature does not get its final name, and
    // `cleanup` removes the folder.
    if (auto verified = check->finish(); !verified)
        return verified.error();
    if (int error = out.commit())
        return os_failure("cannot write the download to " + file.string(), error);
    tell(DownloadProgress::Kind::Finished);
    // From here the file belongs to `downloaded_`, and removing it is left to forget_download().
    cleanup.keep = true;
    downloaded_ = Downloaded{update, file};
    return update.version;
}

// Needs a finished download(). On success the offer is cleared as well, so another download needs
// a new check(). On failure `found_` stays, and download() can be called again without checking
// first.
support::Result<std::string> Updater::install() {
    std::unique_lock lock(busy_, std::try_to_lock);
    if (!lock)
        return support::make_error("another update step is running");
    if (!downloaded_)
        return support::make_error("no update has been downloaded: download it first");
    // Installed or not, the download goes: a file that failed once is not tried again, and
    // nothing is left in the temporary folder.
    struct ForgetDownload {
        Updater& updater;
        // Runs on every return after this point. `forget` is declared after `lock`, so it is
        // destroyed first and the cleanup happens while `busy_` is still held.
        ~ForgetDownload() { updater.forget_download(); }
    } forget{*this};
    const auto& executable = settings_.executable;
    const auto folder = executable.parent_path();

    struct stat metadata {};
    // stat() is not called for an empty path and errno would be left over from something else,
    // hence the fixed ENOENT.
    if (executable.empty() || stat(executable.c_str(), &metadata) != 0)
        return os_failure("cannot install the update: the program file " + executable.string() +
                              " cannot be read",
                          executable.empty() ? ENOENT : errno);
    // The bytes installed are checked once more as they are copied, so that nothing that
    // changed the downloaded file since its download can reach the program's place.
    auto check = start_check(settings_.public_key, downloaded_->update.signature);
    if (!check)
        return check.error();
    // The new program is written to a temporary file and put in place by a rename. Linux refuses
    // to write into the file of a running program, but lets its name be given to another file
    // while the process goes on with the old one.
    auto created = files::ReplacingFile::create(executable);
    if (created.index() != 0) {
        const int error = std::get<1>(created);
        if (is_permission_error(error))
            return support::make_error(
                "cannot install the update: the folder " + folder.string() + " is not writable (" +
                support::os_error_text(error) +
                "); a program installed by the system's package manager is updated by the "
                "package manager");
        return os_failure("cannot install the update into " + folder.string(), error);
    }
    auto& replacement = std::get<0>(created);

    // The "e" in the mode is the C library's close-on-exec flag.
    std::unique_ptr<std::FILE, FileCloser> in(std::fopen(downloaded_->file.c_str(), "rbe"));
    if (!in)
        return os_failure("cannot install the update: the download cannot be read", errno);
    std::vector<std::uint8_t> buffer(1 << 20);
    for (;;) {
        std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in.get());
        // fread() gives 0 both at the end of the file and on an error, and ferror() tells them
        // apart. Because errno may be 0 after a failed read, EIO stands in to keep the message
        // meaningful.
        if (n == 0 && std::ferror(in.get()))
            return os_failure("cannot install the update: the download cannot be read",
                              errno ? errno : EIO);
        if (n == 0)
            break;
        // The same buffer feeds the check and the new file, so the verdict applies to the bytes
        // written and not to a separate read of the download.
        std::span<const std::uint8_t> piece(buffer.data(), n);
        check->update(piece);
        if (int error = replacement.write(piece))
            return os_failure("cannot install the update into " + folder.string(), error);
    }
    // A file that does not verify goes no further: the temporary copy is removed with
    // `replacement`, and the program file was never touched.
    if (auto verified = check->finish(); !verified)
        return verified.error();
    // Comes after the verification, since this is the step that replaces the program. Errors
    // before it leave the old program file in place.
    if (int error = replacement.commit())
        return os_failure("cannot install the update into " + folder.string(), error);
    // The rename is made durable with the folder.
    if (int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        (void)fsync(dir);
        // A sync that fails does not fail the install, because the new program already has its
        // name; what is lost is the assurance that the rename outlasts a power cut.
        close(dir);
    }
    // Copied out before `forget` clears `downloaded_` at the end of the function.
    std::string version = downloaded_->update.version;
    found_.reset();
    return version;
}

} // namespace updater
