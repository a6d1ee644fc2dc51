// Decoding of the note-search commands' `items` argument: a sequence of SpotlightNoteItem,
// each an object {id, domain, title, snippet?} or the array [id, domain, title, snippet].
// The reasons read as the dispatcher's other decoding reasons do ("invalid type: ...",
// "invalid length 3, expected struct SpotlightNoteItem with 4 elements",
// "missing field `domain`", "duplicate field `id`").
#pragma once

#include "dispatch/arg_decode.h"
#include "spotlight/spotlight.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane_lib {

// A recognised field given twice in one element of `items`, as the page's JSON text shows
// it (a JSON value keeps only the last of two equal keys, so it cannot show this).
struct DuplicateItemField {
    std::size_t element = 0;
    std::string field;
};

// The first element of the (last) "items" of the arguments text that names a recognised
// field twice; nothing when none does or the text is no JSON.
std::optional<DuplicateItemField> find_duplicate_item_field(std::string_view args_text);

// Decodes items element by element; the first element that fails gives the reason.
DecodeFailure decode_note_items(const nlohmann::json& items,
                                const std::optional<DuplicateItemField>& duplicate,
                                std::vector<spotlight::SpotlightNoteItem>& out);

} // namespace norvane_lib
