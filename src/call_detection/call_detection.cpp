/*
 * Works out which programs use the microphone, from the consent store's usage marks, and which of
 * those also play sound, from the active sessions on the default output. The two sources are
 * matched by lower-case executable name, so both pass their names through lower_case.
 * mic_activity_loop runs a pass about once a second; the pass fetches its lists through provider
 * functions that fill a text buffer, which read_provider_lines splits again. The loop's was_active
 * flag carries over between passes, so the end of microphone use is reported once. A second,
 * independent loop emits a periodic tick.
 */
#include "call_detection/call_detection.h"

#include "audio/sys/capture.h"
#include "audio/sys/system_services.h"
#include "support/json_text.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <unicode/ucasemap.h>

namespace norvane_lib::call_detection {

namespace {

namespace ps = platform::system;
namespace pa = platform::audio;
namespace sys = audio::sys;

constexpr auto kMicActivityPeriod = std::chrono::seconds(1);
constexpr auto kWatchTickPeriod = std::chrono::seconds(30);
// Room for 4095 bytes of text and the NUL; the first name that does not fit ends the list, so
// names are never cut in half.
constexpr std::int32_t kProviderBufferSize = 4096;
constexpr std::uint32_t kImageNameCapacity = 1024;

// Ignores case for ASCII letters only, which is enough for this fixed name. The key it recognises
// is a container of desktop programs, so it must not be listed as an app itself.
bool is_non_packaged(const std::u16string& name) {
    static constexpr std::u16string_view kName = u"nonpackaged";
    if (name.size() != kName.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char16_t c = name[i];
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != kName[i])
            return false;
    }
    return true;
}

// "LastUsedTimeStop" of the subkey, read as a QWORD or a DWORD, is 0.
bool in_use(ps::Registry& registry, const ps::RegistryKey& parent, const std::u16string& name) {
    std::unique_ptr<ps::RegistryKey> key;
    if (registry.open_key(&parent, name, ps::kKeyRead, &key) != ps::lstatus::success || !key)
        return false;
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    if (registry.query_value(*key, u"LastUsedTimeStop", &type, &data) != ps::lstatus::success)
        return false;
    // The size must agree with the type. This also rejects a value without data, for which all_of
    // below would answer true and report the program as in use.
    if (!((type == ps::value_type::qword && data.size() == 8) ||
          (type == ps::value_type::dword && data.size() == 4)))
        return false;
    return std::all_of(data.begin(), data.end(), [](std::uint8_t byte) { return byte == 0; });
}

// The subkey names of a key in order; an enumeration error ends the list there.
std::vector<std::u16string> subkeys(ps::Registry& registry, const ps::RegistryKey& key) {
    std::vector<std::u16string> names;
    // There is no count to go by: the index rises until the call stops succeeding, which is the
    // normal end as well.
    for (std::uint32_t index = 0;; ++index) {
        std::u16string name;
        if (registry.enum_key(key, index, &name) != ps::lstatus::success)
            return names;
        names.push_back(std::move(name));
    }
}

// The text after the last "\" or "/".
std::string file_name(const std::string& path) {
    std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// UTF-16 to UTF-8 with unpaired surrogates replaced.
std::string utf8_replacing(const std::u16string& wide) {
    std::u16string fixed;
    for (std::size_t i = 0; i < wide.size(); ++i) {
        char16_t c = wide[i];
        bool high = c >= 0xD800 && c <= 0xDBFF;
        bool low = c >= 0xDC00 && c <= 0xDFFF;
        if (high && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
            fixed += c;
            fixed += wide[++i];
        } else {
            fixed += (high || low) ? u'\xFFFD' : c;
        }
    }
    return sys::pwstr_into_string(fixed);
}

// The process names of the active sessions on the default output.
std::set<std::string> playing_process_names() {
    std::set<std::string> names;
    auto platform = sys::current_platform();
    std::shared_ptr<pa::DeviceEnumerator> enumerator;
    std::shared_ptr<pa::Device> device;
    std::shared_ptr<pa::SessionManager> sessions;
    std::int32_t count = 0;
    if (pa::failed(platform->create_device_enumerator(&enumerator)) || !enumerator ||
        pa::failed(enumerator->get_default_audio_endpoint(pa::DataFlow::render, pa::Role::console,
                                                          &device)) ||
        !device || pa::failed(device->activate_session_manager(&sessions)) || !sessions ||
        pa::failed(sessions->get_session_count(&count)))
        return names;
    for (std::int32_t i = 0; i < count; ++i) {
        std::shared_ptr<pa::SessionControl> session;
        pa::SessionState state{};
        std::uint32_t process_id = 0;
        // A session that cannot be read, is not active or has process id 0 is passed over without
        // ending the search. Several sessions of one program merge in the set.
        if (pa::failed(sessions->get_session(i, &session)) || !session ||
            pa::failed(session->get_state(&state)) || state != pa::SessionState::active ||
            pa::failed(session->get_process_id(&process_id)) || process_id == 0)
            continue;
        if (auto name = process_image_name(process_id))
            names.insert(std::move(*name));
    }
    return names;
}

nlohmann::ordered_json payload(bool active, const std::vector<std::string>& bundle_ids,
                               const std::vector<std::string>& duplex_ids, bool camera_active) {
    // The ordered type keeps the keys in the order they are set here.
    nlohmann::ordered_json out;
    out["active"] = active;
    out["bundleIds"] = bundle_ids;
    out["duplexBundleIds"] = duplex_ids;
    out["cameraActive"] = camera_active;
    return out;
}

} // namespace

// Lower-cases by Unicode rules in the root locale, so the result does not depend on the user's
// language. When ICU fails, the text comes back unchanged.
std::string lower_case(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* map = ucasemap_open("", U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status))
        return text;
    std::string out(text.size() + 16, '\0');
    // Lower-casing can lengthen UTF-8, so a second attempt uses the length ICU reported. Twenty
    // "İ" take 40 bytes and get a 56-byte buffer, but need 60; the retry has 61, with one for the
    // NUL.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // ICU does nothing when called with a failure status, so the overflow of the first attempt
        // must be wiped before the second.
        status = U_ZERO_ERROR;
        int32_t length =
            ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                 static_cast<int32_t>(text.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(length) + 1, '\0');
            continue;
        }
        ucasemap_close(map);
        if (U_FAILURE(status))
            return text;
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    ucasemap_close(map);
    return text;
}

// No value means that the capability's key cannot be opened, while an empty list means that no
// program is using it; mic_activity_pass treats the two differently. Names may repeat when two
// copies of a program are in use.
std::optional<std::vector<std::string>> consent_store_active_apps(const std::string& capability) {
    auto registry = sys::current_registry();
    std::unique_ptr<ps::RegistryKey> key;
    if (registry->open_key(nullptr, sys::consent_store_key(sys::utf8_to_utf16(capability)),
                           ps::kKeyRead, &key) != ps::lstatus::success ||
        !key)
        return std::nullopt;
    std::vector<std::string> apps;
    for (const auto& name : subkeys(*registry, *key))
        if (!is_non_packaged(name) && in_use(*registry, *key, name))
            apps.push_back(lower_case(utf8_replacing(name)));
    // When this key cannot be opened, the packaged apps found so far are still the answer.
    std::unique_ptr<ps::RegistryKey> desktop;
    if (registry->open_key(key.get(), u"NonPackaged", ps::kKeyRead, &desktop) ==
            ps::lstatus::success &&
        desktop) {
        for (const auto& name : subkeys(*registry, *desktop)) {
            if (!in_use(*registry, *desktop, name))
                continue;
            // The part after the last "#" is taken as the executable: "C:#Apps#Call.exe" gives
            // "call.exe", the form process_image_name also produces.
            std::size_t hash = name.find_last_of(u'#');
            std::u16string executable = hash == std::u16string::npos ? name : name.substr(hash + 1);
            apps.push_back(lower_case(utf8_replacing(executable)));
        }
    }
    return apps;
}

namespace {

// A REG_SZ value's text: UTF-16 little-endian, up to its first NUL.
std::optional<std::u16string> text_value(ps::Registry& registry, const ps::RegistryKey& key,
                                         const std::u16string& name) {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    if (registry.query_value(key, name, &type, &data) != ps::lstatus::success ||
        type != ps::value_type::sz)
        return std::nullopt;
    std::u16string text;
    // Takes two bytes at a time, low byte first, and ignores an odd last byte. The bytes 41 00 42
    // 00 00 00 give "AB"; data without a NUL is read to its end.
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        const auto unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (unit == u'\0')
            break;
        text += unit;
    }
    return text;
}

} // namespace

// Covers only desktop programs that are in use and have a non-empty DisplayName. The keys have the
// same form as the names from consent_store_active_apps, so one can be looked up by the other.
std::map<std::string, std::string> microphone_app_display_names() {
    std::map<std::string, std::string> names;
    auto registry = sys::current_registry();
    std::unique_ptr<ps::RegistryKey> desktop;
    if (registry->open_key(nullptr, sys::consent_store_key(u"microphone") + u"\\NonPackaged",
                           ps::kKeyRead, &desktop) != ps::lstatus::success ||
        !desktop)
        return names;
    for (const auto& subkey : subkeys(*registry, *desktop)) {
        std::unique_ptr<ps::RegistryKey> program;
        if (!in_use(*registry, *desktop, subkey) ||
            registry->open_key(desktop.get(), subkey, ps::kKeyRead, &program) !=
                ps::lstatus::success ||
            !program)
            continue;
        auto shown = text_value(*registry, *program, u"DisplayName");
        if (!shown || shown->empty())
            continue;
        std::size_t hash = subkey.find_last_of(u'#');
        std::u16string executable = hash == std::u16string::npos ? subkey : subkey.substr(hash + 1);
        // emplace keeps the first entry, so of two programs with the same executable name the one
        // enumerated first gives the display name.
        names.emplace(lower_case(utf8_replacing(executable)), utf8_replacing(*shown));
    }
    return names;
}

std::int32_t write_name_list(const std::vector<std::string>& names, char* buffer,
                             std::int32_t capacity) {
    return sys::write_string_list(buffer, capacity, names);
}

std::int32_t mic_users_provider_impl(char* buffer, std::int32_t capacity) {
    auto users = consent_store_active_apps("microphone");
    if (!users)
        return -1;
    return write_name_list(*users, buffer, capacity);
}

std::int32_t mic_users_provider(char* buffer, std::int32_t capacity) {
    return mic_users_provider_impl(buffer, capacity);
}

std::int32_t duplex_users_provider(char* buffer, std::int32_t capacity) {
    auto users = consent_store_active_apps("microphone");
    if (!users)
        return -1;
    // Without microphone users there is nothing to match, so the audio sessions are not queried.
    if (users->empty())
        return write_name_list({}, buffer, capacity);
    std::set<std::string> playing;
    {
        sys::ApartmentScope apartment(*sys::current_platform());
        playing = playing_process_names();
    }
    std::vector<std::string> both;
    // Goes through the users rather than the set, which keeps the consent store's order.
    for (const auto& user : *users)
        if (playing.count(user))
            both.push_back(user);
    return write_name_list(both, buffer, capacity);
}

// Answers the lower-case file name only: "C:\Apps\Call.exe" gives "call.exe". No value when the
// process cannot be opened or its path cannot be read.
std::optional<std::string> process_image_name(std::uint32_t process_id) {
    auto processes = sys::current_processes();
    std::unique_ptr<ps::ProcessHandle> process;
    if (processes->open_process(ps::kProcessQueryLimitedInformation, process_id, &process) !=
            ps::process_error::success ||
        !process)
        return std::nullopt;
    std::u16string path;
    std::uint32_t error =
        processes->query_full_process_image_name(*process, kImageNameCapacity, &path);
    process.reset(); // CloseHandle
    if (error != ps::process_error::success)
        return std::nullopt;
    return lower_case(file_name(utf8_replacing(path)));
}

std::optional<std::vector<std::string>> read_provider_lines(StringListProvider provider) {
    std::vector<char> buffer(kProviderBufferSize, '\0');
    if (provider(buffer.data(), kProviderBufferSize) < 0)
        return std::nullopt;
    // The search stays inside the buffer, so text without a NUL is taken up to the buffer's end.
    const char* end = static_cast<const char*>(std::memchr(buffer.data(), '\0', buffer.size()));
    std::size_t length = end ? static_cast<std::size_t>(end - buffer.data()) : buffer.size();
    std::string text = sys::utf8_lossy(std::string_view(buffer.data(), length));
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Empty lines are dropped. For "a\n\nb" start goes 0, 2, 3, 5: "a" is kept, the empty line at
    // 2 skipped, "b" kept, and 5 lies past the size of 4.
    while (start <= text.size()) {
        std::size_t stop = text.find('\n', start);
        if (stop == std::string::npos)
            stop = text.size();
        if (stop > start)
            lines.push_back(text.substr(start, stop - start));
        start = stop + 1;
    }
    return lines;
}

std::optional<std::string> mic_activity_pass(bool call_detection_active,
                                             bool recording_watch_active, bool& was_active) {
    // With both features off the flag is reset without an event, so a use that ends meanwhile is
    // not reported later.
    if (!call_detection_active && !recording_watch_active) {
        was_active = false;
        return std::nullopt;
    }
    auto users = consent_store_active_apps("microphone");
    // An unreadable store says nothing about use, so was_active stays as it is and a later pass
    // can still report the end.
    if (!users)
        return std::nullopt;
    if (users->empty()) {
        if (!was_active)
            return std::nullopt;
        was_active = false;
        return support::json_text(payload(false, {}, {}, false));
    }
    // The providers read the store again, so the lists can differ from users above, and may even
    // be empty although active is true. A provider that fails also counts as an empty list.
    auto bundle_ids = read_provider_lines(&mic_users_provider).value_or(std::vector<std::string>{});
    auto duplex_ids =
        read_provider_lines(&duplex_users_provider).value_or(std::vector<std::string>{});
    auto camera = consent_store_active_apps("webcam");
    was_active = true;
    // Sent on every pass while the microphone is in use, not only on a change; a webcam key that
    // cannot be read counts as camera off.
    return support::json_text(payload(true, bundle_ids, duplex_ids, camera && !camera->empty()));
}

// Never returns, so it needs a thread of its own and an app that outlives that thread. The flags
// are read afresh for each pass, so a switch takes effect at the next one.
void mic_activity_loop(platform::host::App* app,
                       std::shared_ptr<std::atomic<bool>> call_detection_active,
                       std::shared_ptr<std::atomic<bool>> recording_watch_active) {
    bool was_active = false;
    for (;;) {
        std::this_thread::sleep_for(kMicActivityPeriod);
        try {
            auto event = mic_activity_pass(call_detection_active->load(),
                                           recording_watch_active->load(), was_active);
            if (event)
                app->emit("mic-activity", std::move(*event));
        } catch (...) {
            // A pass that fails (out of memory, say) is skipped; the loop goes on.
        }
    }
}

// Never returns either. The first tick comes after a full period, and one that cannot be sent is
// dropped until the next, 30 seconds later.
void watch_tick_loop(platform::host::App* app) {
    for (;;) {
        std::this_thread::sleep_for(kWatchTickPeriod);
        try {
            app->emit("watch-tick", "null");
        } catch (...) {
        }
    }
}

} // namespace norvane_lib::call_detection
