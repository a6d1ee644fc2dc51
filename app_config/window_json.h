// Reading a window record from JSON: the configuration's own windows and the ones the pages
// ask for at run time go through this one reader, so both accept exactly the same keys.
//
// Every key of more than one word is accepted in camelCase and in kebab-case ("minWidth",
// "min-width"), except "windowClassname", which has only its one form;
// "disableInputAccessoryView" is also accepted as "disable_input_accessory_view". No key is
// required: a missing one keeps the field's default. Any other key refuses the whole record,
// and so does a field given twice (also once in each spelling).
#pragma once

#include "app_config/window_config.h"
#include "support/result.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_config {

// Every key the reader accepts, field by field in declaration order, each field's camelCase
// form first.
const std::vector<std::string>& window_config_keys();

// The record from a JSON object. A JSON value keeps only the last of two equal keys, so a key
// that the text repeats is passed in as repeated_key (see first_repeated_key) to be refused.
support::Result<WindowConfig>
read_window_config(const nlohmann::json& record,
                   const std::optional<std::string>& repeated_key = std::nullopt);

// The record from its JSON text, repeated keys included.
support::Result<WindowConfig> read_window_config_text(std::string_view json_text);

// The first key that one object of the JSON text names twice: the top-level object itself
// when member is empty, else the object under that key of the top-level object. Nothing when
// no key repeats or the text is no JSON.
std::optional<std::string> first_repeated_key(std::string_view json_text,
                                              std::string_view member = {});

} // namespace app_config
