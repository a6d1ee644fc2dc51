/*
 * Answers permission questions by reducing each source to a small integer code and turning that
 * code into text in one place. The microphone's status comes from registry values read on the
 * calling thread, which opens no device. A microphone request instead runs a probe on the blocking
 * pool, so the two can give different answers. System audio has a fixed answer, though its request
 * still passes through the pool and can come back as "unknown" if the job fails.
 */
#include "audio/permission_commands.h"

#include "audio/sys/native_audio.h"
#include "audio/sys/system_services.h"

#include <exception>
#include <optional>

namespace norvane_lib::audio {

namespace {

namespace ps = platform::system;

// A string value of the key (REG_SZ or REG_EXPAND_SZ) without its terminating NULs; nothing
// when it is missing, unreadable or of another type.
std::optional<std::u16string> string_value(ps::Registry& registry, const ps::RegistryKey& key,
                                           const std::u16string& name) {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    if (registry.query_value(key, name, &type, &data) != ps::lstatus::success)
        return std::nullopt;
    if (type != ps::value_type::sz && type != ps::value_type::expand_sz)
        return std::nullopt;
    std::u16string text;
    // Joins the raw bytes into UTF-16 units, low byte first: 0x41 0x00 gives u'A'. An odd last
    // byte is ignored.
    for (std::size_t i = 0; i + 1 < data.size(); i += 2)
        text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    // Stored strings may carry their terminator, and is_word compares lengths, so "Allow" plus a
    // NUL would have six units and fail to match without this.
    while (!text.empty() && text.back() == u'\0')
        text.pop_back();
    return text;
}

// The value is `word` (lower-case ASCII) in any letter case, with exactly its length.
bool is_word(const std::optional<std::u16string>& value, std::u16string_view word) {
    if (!value || value->size() != word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char16_t c = (*value)[i];
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != word[i])
            return false;
    }
    return true;
}

// Runs the job and waits for its code. A failed result and a standard exception both become -1,
// which permission_text turns into "unknown", so neither reaches the page as an error.
template <class Job> nlohmann::json permission_job(platform::host::TaskRuntime& runtime, Job job) {
    try {
        auto answer = platform::host::run_blocking(runtime, std::move(job));
        return answer.ok() ? permission_text(answer.value()) : permission_text(-1);
    } catch (const std::exception&) {
        return permission_text(-1);
    }
}

} // namespace

std::string permission_text(std::int32_t code) {
    // The cast sends negative codes to the default branch: -1 becomes 4294967295.
    switch (static_cast<std::uint32_t>(code)) {
    case 0:
        return "notDetermined";
    case 1:
        return "restricted";
    case 2:
        return "denied";
    case 3:
        return "authorized";
    default:
        return "unknown";
    }
}

std::int32_t consent_store_mic_permission() {
    auto registry = sys::current_registry();
    std::unique_ptr<ps::RegistryKey> key;
    if (registry->open_key(nullptr, sys::consent_store_key(u"microphone"), ps::kKeyRead, &key) !=
            ps::lstatus::success ||
        !key)
        return sys::permission_code::unknown;
    const auto main_value = string_value(*registry, *key, u"Value");
    std::optional<std::u16string> non_packaged_value;
    std::unique_ptr<ps::RegistryKey> non_packaged;
    // The subkey is opened relative to the microphone key. If it is absent its value stays empty,
    // which matches no word, and the main value decides alone.
    if (registry->open_key(key.get(), u"NonPackaged", ps::kKeyRead, &non_packaged) ==
            ps::lstatus::success &&
        non_packaged)
        non_packaged_value = string_value(*registry, *non_packaged, u"Value");
    // A denial in either place wins, so it must be tested before the allowance: main "Allow" with
    // NonPackaged "Deny" gives 2. An allowance counts only in the main value; NonPackaged "Allow"
    // with no main value gives unknown.
    if (is_word(main_value, u"deny") || is_word(non_packaged_value, u"deny"))
        return sys::permission_code::denied;
    if (is_word(main_value, u"allow"))
        return sys::permission_code::authorized;
    return sys::permission_code::unknown;
}

nlohmann::json mic_permission_status() {
    return permission_text(consent_store_mic_permission());
}

nlohmann::json request_mic_permission(platform::host::TaskRuntime& runtime) {
    return permission_job(runtime, [] { return sys::mic_access_probe(); });
}

nlohmann::json system_audio_permission_status() {
    return permission_text(sys::permission_code::authorized);
}

nlohmann::json request_system_audio_permission(platform::host::TaskRuntime& runtime) {
    return permission_job(runtime, [] { return sys::permission_code::authorized; });
}

} // namespace norvane_lib::audio
