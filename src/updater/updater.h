// The self-updater: asks the configured endpoint over HTTPS for the update manifest, compares
// its version with the running one, downloads the file of this platform into a private
// temporary folder while checking its minisign signature, and installs it by replacing the
// program's own executable file with a temporary file and a rename in the same folder. A file
// whose signature does not verify is never installed; until the rename the old program stays
// as it was.
//
// The manifest (JSON): {"version": "0.9.184", "notes": "...", "pub_date": "2026-12-01T10:00:00Z",
//   "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<base64 of .minisig>"}}}
#pragma once

#include "app_config/semver.h"
#include "support/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

struct UpdaterSettings {
    std::vector<std::string> endpoints; // tried in order until one answers a manifest
    std::string public_key;             // base64 of a minisign ".pub" file
    app_config::SemVer current_version;
    std::string target = "linux-x86_64"; // the manifest's platform entry of this program
    std::filesystem::path executable;    // the file that install replaces
    std::filesystem::path download_dir;  // where the private download folder is made
};

// The platform entry this build reads from manifests: "linux-" and the processor.
std::string this_target();

// The settings from the configuration's "updater" entry (its endpoints and public key) and
// the running program: its version, its executable file; downloads go to the system's
// temporary folder.
support::Result<UpdaterSettings> settings_from_config(const nlohmann::json& entry,
                                                      std::string_view version,
                                                      const std::filesystem::path& executable);

struct UpdateInfo {
    bool available = false; // the manifest offers a newer version than the running one
    std::string version;    // the manifest's version
    std::string current_version;
    std::string notes;
    std::optional<std::string> date;
};

struct DownloadProgress {
    enum class Kind { Started, Progress, Finished };
    Kind kind = Kind::Started;
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> content_length;
};
using ProgressHandler = std::function<void(const DownloadProgress&)>;

class Updater {
  public:
    // Removes what earlier runs left in the download folder (their programs ended before
    // they could remove it).
    explicit Updater(UpdaterSettings settings);
    ~Updater(); // a download not installed is removed
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    const UpdaterSettings& settings() const { return settings_; }

    // Asks the endpoints for the manifest; what it offers is remembered for download().
    support::Result<UpdateInfo> check();
    // Downloads the newer version the last check found and checks its signature; answers
    // its version. Progress goes to the handler (from the calling thread).
    support::Result<std::string> download(const ProgressHandler& on_progress);
    // Replaces the executable with the downloaded file, checking its signature once more as
    // it is copied; answers the installed version. The download is removed either way.
    support::Result<std::string> install();

  private:
    struct Found {
        std::string version;
        std::string url;
        std::string signature;
    };
    struct Downloaded {
        Found update;
        std::filesystem::path file;
    };
    void forget_download();

    UpdaterSettings settings_;
    std::mutex busy_; // one step at a time
    std::optional<Found> found_;
    std::optional<Downloaded> downloaded_;
    std::filesystem::path download_folder_; // made on the first download
    // The folder, opened and locked while this updater keeps it: a folder that nobody holds
    // locked was left by a program that ended, and a later start removes it.
    int download_folder_lock_ = -1;
};

} // namespace updater
