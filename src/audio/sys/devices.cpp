// The capture-endpoint listers and the list writer of the caller-buffer convention.
#include "audio/sys/capture.h"

#include <cstring>

namespace norvane_lib::audio::sys {

namespace {

constexpr char kUnitSeparator = '\x1f';

// The id and the friendly name of an endpoint as one line, or false when reading them fails.
// An id that is not valid UTF-16 gives an empty id; a name that is not, an empty name.
bool endpoint_line(pa::Device& device, std::string* id, std::string* line) {
    std::u16string wide_id;
    std::u16string wide_name;
    // Both reads must succeed before either output is written, so a false answer leaves id and
    // line as the caller had them.
    if (pa::failed(device.get_id(&wide_id)))
        return false;
    if (pa::failed(device.get_friendly_name(&wide_name)))
        return false;
    *id = pwstr_into_string(wide_id);
    *line = *id + kUnitSeparator + pwstr_into_string(wide_name);
    return true;
}

} // namespace

// Joins texts with newlines into the caller's buffer, ends them with a NUL and answers how many
// were taken, or -1 for a null buffer or a capacity below 2. Only whole texts are written.
std::int32_t write_string_list(char* buffer, std::int32_t capacity,
                               const std::vector<std::string>& texts) {
    if (buffer == nullptr || capacity < 2)
        return -1;
    const std::size_t limit = static_cast<std::size_t>(capacity) - 1;
    std::string joined;
    std::int32_t taken = 0;
    for (const std::string& text : texts) {
        std::size_t needed = taken == 0 ? text.size() : joined.size() + 1 + text.size();
        // Stops at the first text that does not fit, even if a later one would, so the result is a
        // prefix of the list. With capacity 8 the limit is 7: "abc" and "def" need 3 + 1 + 3 = 7
        // and are taken, a further "g" would need 9, and the answer is 2. If the first is too
        // long, the answer is 0 with an empty string.
        if (needed > limit)
            break;
        if (taken > 0)
            joined += '\n';
        joined += text;
        ++taken;
    }
    std::memcpy(buffer, joined.data(), joined.size());
    buffer[joined.size()] = '\0';
    return taken;
}

std::int32_t list_capture_endpoints(char* buffer, std::int32_t capacity) {
    auto platform = current_platform();
    ApartmentScope apartment(*platform);
    std::shared_ptr<pa::DeviceEnumerator> enumerator;
    if (pa::failed(platform->create_device_enumerator(&enumerator)) || !enumerator)
        return -1;
    std::shared_ptr<pa::DeviceCollection> collection;
    std::uint32_t count = 0;
    if (pa::failed(enumerator->enum_audio_endpoints(pa::DataFlow::capture, pa::kDeviceStateActive,
                                                    &collection)) ||
        !collection || pa::failed(collection->get_count(&count)))
        return -1;
    std::vector<std::string> lines;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::shared_ptr<pa::Device> device;
        if (pa::failed(collection->item(i, &device)) || !device)
            return -1;
        std::string id;
        std::string line;
        if (!endpoint_line(*device, &id, &line))
            return -1; // one unreadable endpoint spoils the whole list
        // An endpoint without an id is left out, because a start given an empty uid would open the
        // default endpoint instead.
        if (!id.empty())
            lines.push_back(std::move(line));
    }
    return write_string_list(buffer, capacity, lines);
}

std::int32_t default_capture_endpoint(char* buffer, std::int32_t capacity) {
    auto platform = current_platform();
    ApartmentScope apartment(*platform);
    std::shared_ptr<pa::DeviceEnumerator> enumerator;
    if (pa::failed(platform->create_device_enumerator(&enumerator)) || !enumerator)
        return -1;
    std::shared_ptr<pa::Device> device;
    // Having no default endpoint answers 0, apart from the -1 used when one exists but cannot be
    // read.
    if (pa::failed(enumerator->get_default_audio_endpoint(pa::DataFlow::capture, pa::Role::console,
                                                          &device)) ||
        !device)
        return 0;
    std::string id;
    std::string line;
    if (!endpoint_line(*device, &id, &line))
        return -1;
    // A line too long for the buffer makes the writer answer 0, which must become -1 here, since 0
    // already means that there is no default.
    return write_string_list(buffer, capacity, {line}) == 1 ? 1 : -1;
}

} // namespace norvane_lib::audio::sys
