/*
 * Turns what the native layer knows about audio endpoints into JSON for the page. The microphone
 * commands lend a zeroed character buffer to a lister, which packs one device per line with 0x1F
 * between uid and name, and then cut that text back into records. The level command takes no such
 * detour: it enters the apartment itself and walks the active render endpoints, reading a meter on
 * each. No state is kept between calls, so each answer is a fresh look at the devices. Failures
 * become an empty array or null, except for the output state, which is always refused.
 */
#include "audio/device_commands.h"

#include "audio/sys/capture.h"

#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace norvane_lib::audio {

namespace {

constexpr std::int32_t kListBufferSize = 8192;
constexpr std::int32_t kDefaultBufferSize = 1024;
constexpr char kUnitSeparator = '\x1f';

// The text a lister wrote: the bytes up to the first NUL (all of them when there is none),
// read as UTF-8 with invalid sequences replaced.
std::string written_text(const std::vector<char>& buffer) {
    const char* end = static_cast<const char*>(std::memchr(buffer.data(), '\0', buffer.size()));
    std::size_t length = end ? static_cast<std::size_t>(end - buffer.data()) : buffer.size();
    return sys::utf8_lossy(std::string_view(buffer.data(), length));
}

// One device line: the uid before the first 0x1F (the whole line without one), the name after.
nlohmann::ordered_json device_record(std::string_view line) {
    // Without a separator the position is npos, and substr(0, npos) takes the whole line as the
    // uid; only the name needs its own check, because npos + 1 would wrap to 0 and repeat the
    // line.
    std::size_t separator = line.find(kUnitSeparator);
    nlohmann::ordered_json record;
    record["uid"] = std::string(line.substr(0, separator));
    record["name"] = separator == std::string_view::npos ? std::string()
                                                         : std::string(line.substr(separator + 1));
    return record;
}

// The default render endpoint's id as text; empty when there is none or it cannot be read.
std::string default_render_id(sys::pa::DeviceEnumerator& enumerator) {
    std::shared_ptr<sys::pa::Device> device;
    if (sys::pa::failed(enumerator.get_default_audio_endpoint(sys::pa::DataFlow::render,
                                                              sys::pa::Role::console, &device)) ||
        !device)
        return {};
    std::u16string id;
    if (sys::pa::failed(device->get_id(&id)))
        return {};
    return sys::pwstr_into_string(id);
}

} // namespace

// Going through the shortest text avoids the digits that widening would show: 0.1f becomes "0.1"
// and then the double 0.1, where a direct conversion would print as 0.10000000149011612.
nlohmann::ordered_json float_number(float value) {
    char text[32];
    auto written = std::to_chars(text, text + sizeof text, value);
    return std::stod(std::string(text, written.ptr));
}

nlohmann::ordered_json list_input_devices() {
    std::vector<char> buffer(kListBufferSize, '\0');
    nlohmann::ordered_json devices = nlohmann::ordered_json::array();
    // Zero means that nothing was written and a negative count that the listing failed; the page
    // sees both as an empty array. Devices that no longer fit the buffer are left off the end of
    // the list.
    if (sys::list_capture_endpoints(buffer.data(), kListBufferSize) <= 0)
        return devices;
    std::string text = written_text(buffer);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            devices.push_back(device_record(std::string_view(text).substr(start, end - start)));
        // After the last line end equals the text's size, so start passes it and the loop ends.
        // For a 12-byte text with its newline at 5, the lines are 0 to 5 and 6 to 12, and start
        // becomes 13.
        start = end + 1;
    }
    return devices;
}

nlohmann::ordered_json default_input_device() {
    std::vector<char> buffer(kDefaultBufferSize, '\0');
    if (sys::default_capture_endpoint(buffer.data(), kDefaultBufferSize) != 1)
        return nullptr;
    nlohmann::ordered_json record = device_record(written_text(buffer));
    // The lister can succeed with an empty uid when the endpoint's id is not valid UTF-16, and
    // such a record would name no device.
    if (record["uid"].get_ref<const std::string&>().empty())
        return nullptr;
    return record;
}

nlohmann::ordered_json system_audio_render_peaks() {
    namespace pa = sys::pa;
    nlohmann::ordered_json peaks = nlohmann::ordered_json::array();
    auto platform = sys::current_platform();
    // Declared before the enumerator, collection, devices and meters, so those are released before
    // the apartment is left.
    sys::ApartmentScope apartment(*platform);
    std::shared_ptr<pa::DeviceEnumerator> enumerator;
    if (pa::failed(platform->create_device_enumerator(&enumerator)) || !enumerator)
        return peaks;
    const std::string default_id = default_render_id(*enumerator);
    std::shared_ptr<pa::DeviceCollection> collection;
    std::uint32_t count = 0;
    if (pa::failed(enumerator->enum_audio_endpoints(pa::DataFlow::render, pa::kDeviceStateActive,
                                                    &collection)) ||
        !collection || pa::failed(collection->get_count(&count)))
        return peaks;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::shared_ptr<pa::Device> device;
        if (pa::failed(collection->item(i, &device)) || !device)
            continue;
        std::shared_ptr<pa::MeterInformation> meter;
        // An endpoint that fails here or at another step is skipped and the rest are still
        // reported, unlike the microphone list, which fails as a whole.
        if (pa::failed(device->activate_meter(&meter)) || !meter)
            continue;
        float peak = 0.0f;
        if (pa::failed(meter->get_peak_value(&peak)))
            continue;
        std::u16string wide;
        std::string id = pa::succeeded(device->get_id(&wide)) ? sys::pwstr_into_string(wide) : "";
        wide.clear();
        std::string name =
            pa::succeeded(device->get_friendly_name(&wide)) ? sys::pwstr_into_string(wide) : "";
        nlohmann::ordered_json entry;
        entry["name"] = name;
        // Both ids are empty when neither can be read; without the first test such an endpoint
        // would be marked as the default.
        entry["isDefault"] = !id.empty() && id == default_id;
        entry["peak"] = float_number(peak);
        peaks.push_back(std::move(entry));
    }
    return peaks;
}

nlohmann::json system_tap_input_rate() {
    return sys::loopback_rate();
}

support::Result<nlohmann::json> output_audio_state() {
    return support::make_error("No default output device");
}

nlohmann::json output_route_kind() {
    return "unsupported";
}

} // namespace norvane_lib::audio
