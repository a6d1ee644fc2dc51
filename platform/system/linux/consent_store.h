// linux: Linux keeps no privacy consent store. This read-only view stands in for its two
// capability keys (below HKEY_CURRENT_USER,
// Software\Microsoft\Windows\CurrentVersion\CapabilityAccessManager\ConsentStore\<capability>):
// - microphone\NonPackaged: one subkey per process recording from a microphone right now
//   (the sound server's record streams on sources that are no monitors, by process id);
// - webcam\NonPackaged: one subkey per process holding a /dev/video* device open (what /proc
//   shows us: our own user's processes, or every one when run as root).
// A subkey is named by the process's executable path with "/" written as "#" and holds
// LastUsedTimeStop = 0 (QWORD): "in use now", and, where the program gave the sound server a
// name of its own (application.name), DisplayName (SZ). No key has a "Value": the desktop keeps no
// allow/deny choice to read. The users are read when a capability key is opened (the
// microphone's at most every 250 ms), so one enumeration sees one moment. Every other key is
// missing.
#pragma once

#include "platform/audio/pulse/pulse_audio.h"
#include "platform/system/registry.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::system::linux_backend {

class ConsentStoreView : public Registry {
  public:
    // A process using the microphone, and the name it gave the sound server ("" for none).
    using MicrophoneUser = audio::pulse::RecordingProgram;
    // The processes using the microphone, or nothing when that cannot be known now (the
    // capability key then cannot be opened).
    using ProcessIds = std::function<std::optional<std::vector<MicrophoneUser>>()>;
    // One subkey of a capability: the program's key name and the name it gave itself.
    struct User {
        std::u16string subkey;
        std::u16string display_name;
    };

    explicit ConsentStoreView(ProcessIds microphone_users,
                              std::filesystem::path proc_root = "/proc");

    LSTATUS open_key(const RegistryKey* parent, const std::u16string& path, std::uint32_t access,
                     std::unique_ptr<RegistryKey>* out) override;
    LSTATUS enum_key(const RegistryKey& key, std::uint32_t index, std::u16string* name) override;
    LSTATUS query_value(const RegistryKey& key, const std::u16string& name, std::uint32_t* type,
                        std::vector<std::uint8_t>* data) override;

  private:
    std::optional<std::vector<User>> users_of(const std::u16string& capability);

    ProcessIds microphone_users_;
    std::filesystem::path proc_root_;
    std::mutex cache_mutex_;
    std::optional<std::vector<MicrophoneUser>> cached_microphone_;
    std::chrono::steady_clock::time_point cached_at_;
};

// The processes below proc_root that hold a /dev/video* device open.
std::vector<std::uint32_t> camera_process_ids(const std::filesystem::path& proc_root);

} // namespace platform::system::linux_backend
