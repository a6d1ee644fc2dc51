/*
 * Answers registry calls from live process data instead of stored keys. A key is a ViewKey whose
 * depth says how far down the fixed store path it lies; open_key walks a path one name at a time
 * and raises that depth, and enum_key and query_value choose their answer by it. Passing the
 * capability level calls users_of, which asks the microphone callback or scans the proc folder and
 * turns process ids into subkey names. The resulting list is shared by the keys opened below that
 * capability key, so indexes and names stay consistent between calls. Only the microphone answer
 * is cached, under a mutex.
 */
#include "platform/system/linux/consent_store.h"

#include "platform/audio/text.h"
#include "platform/system/linux/linux_process.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace platform::system::linux_backend {

namespace {

// The order matters: a key at depth n below 6 has exactly one child, kStorePath[n], and both
// open_key and enum_key index the list that way.
const std::vector<std::u16string> kStorePath{
    u"Software",    u"Microsoft", u"Windows", u"CurrentVersion", u"CapabilityAccessManager",
    u"ConsentStore"};
const std::u16string kNonPackaged = u"NonPackaged";
const std::u16string kLastUsedTimeStop = u"LastUsedTimeStop";
const std::u16string kDisplayName = u"DisplayName";

// Ignores case for the letters A to Z only, so "WebCam" equals "webcam", while letters outside
// ASCII must match exactly. The size test comes first because std::equal is given no end for b.
bool same_name(const std::u16string& a, const std::u16string& b) {
    auto fold = [](char16_t c) {
        return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
    };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](auto x, auto y) { return fold(x) == fold(y); });
}

// Drops empty pieces, so doubled, leading or trailing backslashes do no harm. For "a\b" (size 3)
// the first piece ends at 1 and start becomes 2; the second ends at 3 and start becomes 4, which
// ends the loop. An empty path gives no parts, and open_key then returns a copy of the parent's
// position.
std::vector<std::u16string> split_path(const std::u16string& path) {
    std::vector<std::u16string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(u'\\', start);
        if (end == std::u16string::npos)
            end = path.size();
        if (end > start)
            parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Where a key of the view stands: how many names of its path are matched, and, from the
// capability key down, the users read when that key was opened.
struct ViewKey : RegistryKey {
    std::size_t depth = 0; // 0 HKEY_CURRENT_USER ... 6 ConsentStore, 7 capability,
                           // 8 NonPackaged, 9 one process
    std::shared_ptr<const std::vector<ConsentStoreView::User>> users;
    std::u16string display_name; // of the one process's key
};

// These are depths of the key being opened, not of its parent, which is why open_key compares them
// with depth + 1 and the other methods with depth itself.
constexpr std::size_t kCapabilityDepth = 7;
constexpr std::size_t kNonPackagedDepth = 8;
constexpr std::size_t kUserDepth = 9;
constexpr auto kMicrophoneUsersAge = std::chrono::milliseconds(250);

// "/usr/bin/app" becomes "#usr#bin#app".
std::u16string subkey_name(const std::string& executable) {
    std::string name = executable;
    std::replace(name.begin(), name.end(), '/', '#');
    return platform::audio::text::utf8_to_utf16(name);
}

} // namespace

bool has_video_devices(const std::filesystem::path& dev_root) {
    std::error_code error;
    // With the error_code overload a folder that cannot be opened gives an empty iteration, so the
    // answer is then false and not an exception.
    for (const auto& entry : std::filesystem::directory_iterator(dev_root, error))
        if (entry.path().filename().string().starts_with("video"))
            return true;
    return false;
}

std::vector<std::uint32_t> camera_process_ids(const std::filesystem::path& proc_root) {
    std::vector<std::uint32_t> ids;
    // Reading every open file of every process is the costly part: skipped without a camera.
    if (!has_video_devices("/dev"))
        return ids;
    std::error_code error;
    for (const auto& process : std::filesystem::directory_iterator(proc_root, error)) {
        const std::string pid_text = process.path().filename().string();
        // Only all-digit names are processes; entries such as "self" or "meminfo" are passed over.
        if (pid_text.empty() || !std::all_of(pid_text.begin(), pid_text.end(), ::isdigit))
            continue;
        // The fd folder of a process we may not inspect, or that has just ended, fails to open and
        // counts as having no open files.
        std::error_code fd_error;
        for (const auto& fd :
             std::filesystem::directory_iterator(process.path() / "fd", fd_error)) {
            // readlink cuts long targets to 63 bytes and adds no NUL. Only the prefix is compared,
            // so a cut target still gives the right answer, and the view takes its length from the
            // return value.
            char target[64];
            ssize_t length = ::readlink(fd.path().c_str(), target, sizeof target - 1);
            if (length <= 0)
                continue;
            if (std::string_view(target, static_cast<std::size_t>(length))
                    .starts_with("/dev/video")) {
                ids.push_back(
                    static_cast<std::uint32_t>(std::strtoul(pid_text.c_str(), nullptr, 10)));
                // One match is enough: a process with several video descriptors open is listed
                // once.
                break;
            }
        }
    }
    return ids;
}

ConsentStoreView::ConsentStoreView(ProcessIds microphone_users, std::filesystem::path proc_root)
    : microphone_users_(std::move(microphone_users)), proc_root_(std::move(proc_root)) {}

// Nothing means the capability is unknown or its users cannot be determined, and open_key reports
// the key as missing. An empty list means nobody is using the device, and the key still opens.
std::optional<std::vector<ConsentStoreView::User>>
ConsentStoreView::users_of(const std::u16string& capability) {
    std::optional<std::vector<MicrophoneUser>> ids;
    if (same_name(capability, u"microphone")) {
        // One look at the server serves the readings of one moment (a pass of the call
        // detection opens the key three times within a few milliseconds).
        std::lock_guard<std::mutex> hold(cache_mutex_);
        auto now = std::chrono::steady_clock::now();
        // A failed answer is not kept: an empty cached_microphone_ makes the next call ask again
        // at once. The age counts from before the callback runs, so if that takes 100 ms the
        // answer serves for about 150 ms more. The lock stays held meanwhile, so other threads
        // wait instead of asking too.
        if (!cached_microphone_ || now - cached_at_ > kMicrophoneUsersAge) {
            cached_microphone_ = microphone_users_ ? microphone_users_() : std::nullopt;
            cached_at_ = now;
        }
        ids = cached_microphone_;
    } else if (same_name(capability, u"webcam")) {
        ids.emplace();
        for (std::uint32_t id : camera_process_ids(proc_root_))
            ids->push_back({id, {}});
    }
    if (!ids)
        return std::nullopt;
    std::vector<User> users;
    for (const auto& [id, application_name] : *ids) {
        auto path = executable_path(proc_root_, id);
        if (!std::holds_alternative<std::string>(path))
            continue; // gone meanwhile, or not ours to look at
        std::u16string name = subkey_name(std::get<std::string>(path));
        // Processes of the same executable share one subkey, since key names must be unique. If
        // ids 100 and 101 both run "/usr/bin/app" and only 101 gave a name, one entry results with
        // the name from 101; a name already present is not replaced.
        auto same = std::find_if(users.begin(), users.end(),
                                 [&](const User& user) { return user.subkey == name; });
        if (same == users.end())
            users.push_back({std::move(name), audio::text::utf8_to_utf16(application_name)});
        else if (same->display_name.empty())
            same->display_name = audio::text::utf8_to_utf16(application_name);
    }
    return users;
}

LSTATUS ConsentStoreView::open_key(const RegistryKey* parent, const std::u16string& path,
                                   std::uint32_t, std::unique_ptr<RegistryKey>* out) {
    // Cleared first and set only after the whole path has matched, so a failed open leaves the
    // caller with null.
    out->reset();
    auto key = std::make_unique<ViewKey>();
    // The new key starts as a copy of the parent, taking over its depth and user list; without a
    // parent it starts at depth 0. The cast requires that the parent was opened by this view.
    if (parent)
        *key = static_cast<const ViewKey&>(*parent);
    for (const auto& part : split_path(path)) {
        if (key->depth < kStorePath.size()) {
            if (!same_name(part, kStorePath[key->depth]))
                return lstatus::file_not_found;
        } else if (key->depth + 1 == kCapabilityDepth) {
            // This is the point where the users are read. Opening a capability again takes a new
            // reading, while keys opened from an existing capability key keep the list they
            // inherited.
            auto users = users_of(part);
            if (!users)
                return lstatus::file_not_found;
            key->users = std::make_shared<const std::vector<User>>(std::move(*users));
        } else if (key->depth + 1 == kNonPackagedDepth) {
            if (!same_name(part, kNonPackaged))
                return lstatus::file_not_found;
        } else if (key->depth + 1 == kUserDepth) {
            // users is set here, because this depth can only be reached through the capability
            // step above.
            auto user = std::find_if(key->users->begin(), key->users->end(), [&](const User& each) {
                return same_name(each.subkey, part);
            });
            if (user == key->users->end())
                return lstatus::file_not_found;
            key->display_name = user->display_name;
        } else {
            return lstatus::file_not_found;
        }
        ++key->depth;
    }
    *out = std::move(key);
    return lstatus::success;
}

LSTATUS ConsentStoreView::enum_key(const RegistryKey& raw_key, std::uint32_t index,
                                   std::u16string* name) {
    const auto& key = static_cast<const ViewKey&>(raw_key);
    if (key.depth < kStorePath.size()) {
        if (index != 0)
            return lstatus::no_more_items;
        *name = kStorePath[key.depth];
        return lstatus::success;
    }
    // Both names are listed without looking at their users, so a listed microphone key may still
    // fail to open.
    if (key.depth == kStorePath.size()) {
        static const std::u16string capabilities[] = {u"microphone", u"webcam"};
        if (index >= 2)
            return lstatus::no_more_items;
        *name = capabilities[index];
        return lstatus::success;
    }
    if (key.depth == kCapabilityDepth) {
        if (index != 0)
            return lstatus::no_more_items;
        *name = kNonPackaged;
        return lstatus::success;
    }
    // The index refers to the list taken when the capability was opened, so processes starting or
    // ending during an enumeration neither shift nor repeat entries.
    if (key.depth == kNonPackagedDepth && index < key.users->size()) {
        *name = (*key.users)[index].subkey;
        return lstatus::success;
    }
    return lstatus::no_more_items;
}

LSTATUS ConsentStoreView::query_value(const RegistryKey& raw_key, const std::u16string& name,
                                      std::uint32_t* type, std::vector<std::uint8_t>* data) {
    const auto& key = static_cast<const ViewKey&>(raw_key);
    if (key.depth != kUserDepth)
        return lstatus::file_not_found;
    if (same_name(name, kLastUsedTimeStop)) {
        *type = value_type::qword;
        data->assign(8, 0);
        return lstatus::success;
    }
    // An empty name falls through to file_not_found, so the caller sees a missing value and not an
    // empty text.
    if (same_name(name, kDisplayName) && !key.display_name.empty()) {
        // UTF-16 little-endian with its terminating NUL, as the registry keeps text.
        *type = value_type::sz;
        data->clear();
        // "Hi" becomes the six bytes 48 00 69 00 00 00; the appended NUL unit goes through the
        // same loop.
        for (char16_t unit : key.display_name + u'\0') {
            data->push_back(static_cast<std::uint8_t>(unit & 0xFF));
            data->push_back(static_cast<std::uint8_t>(unit >> 8));
        }
        return lstatus::success;
    }
    return lstatus::file_not_found;
}

} // namespace platform::system::linux_backend
