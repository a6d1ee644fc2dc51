// The device and output-state commands: the microphones and the default one, the output
// devices' levels, the system-audio mix rate and the output's state and route. All answer at
// once on the dispatch path and, but for output_audio_state, never fail: an unreadable list
// is empty, an unreadable default null.
#pragma once

#include "support/result.h"

#include <nlohmann/json.hpp>

namespace norvane_lib::audio {

// [{"uid", "name"}...] in the order the platform enumerates the capture endpoints.
nlohmann::ordered_json list_input_devices();
// {"uid", "name"} of the default capture endpoint, or null.
nlohmann::ordered_json default_input_device();
// [{"name", "isDefault", "peak"}...] for the active render endpoints that can be metered.
nlohmann::ordered_json system_audio_render_peaks();

// The render mix rate while a system-audio capture runs, 0 otherwise.
nlohmann::json system_tap_input_rate();
// Always refused with "No default output device".
support::Result<nlohmann::json> output_audio_state();
// "unsupported".
nlohmann::json output_route_kind();

// A 32-bit float as the JSON number with the shortest decimal text that reads back as it.
nlohmann::ordered_json float_number(float value);

} // namespace norvane_lib::audio
