/*
 * Turns the parsed `items` argument into SpotlightNoteItem values, or into one text that says why
 * it cannot. Two passes work together: find_duplicate_item_field() scans the raw argument text for
 * a repeated field, and decode_note_items() takes that finding, walks the parsed value and hands
 * each element to the object reader or the array reader. Both passes count elements from 0, so the
 * index found by the first names the same element in the second. A DecodeFailure that holds a text
 * means failure, and the first one ends the decoding.
 */
#include "spotlight/spotlight_items.h"

#include <array>
#include <set>

namespace norvane_lib {

namespace {

using spotlight::SpotlightNoteItem;

constexpr std::string_view kItemName = "struct SpotlightNoteItem";
// The order carries meaning: the first three are the required fields, and their positions pair
// with the `required` and `seen` arrays of the readers below. The optional snippet has to stay
// last.
constexpr std::array<std::string_view, 4> kFields = {"id", "domain", "title", "snippet"};

bool is_field(std::string_view key) {
    for (auto field : kFields)
        if (field == key)
            return true;
    return false;
}

DecodeFailure read_text(const nlohmann::json& value, std::string& out) {
    return ValueDecoder<std::string>::read(value, out);
}

DecodeFailure read_snippet(const nlohmann::json& value, std::optional<std::string>& out) {
    return ValueDecoder<std::optional<std::string>>::read(value, out);
}

DecodeFailure read_object_item(const nlohmann::json& object, SpotlightNoteItem& out) {
    bool seen[3] = {false, false, false};
    std::string* required[3] = {&out.id, &out.domain, &out.title};
    // Keys are visited in the object's order; other keys are passed over with their values.
    for (const auto& [key, value] : object.items()) {
        if (key == "snippet") {
            if (auto failure = read_snippet(value, out.snippet))
                return failure;
            continue;
        }
        for (std::size_t i = 0; i < 3; ++i) {
            if (key != kFields[i])
                continue;
            if (auto failure = read_text(value, *required[i]))
                return failure;
            seen[i] = true;
        }
    }
    // An object {"id": "a", "title": "t"} leaves `seen` as {true, false, true}, so the answer is
    // "missing field `domain`". An absent snippet is no failure.
    for (std::size_t i = 0; i < 3; ++i)
        if (!seen[i])
            return "missing field `" + std::string(kFields[i]) + "`";
    return std::nullopt;
}

DecodeFailure read_array_item(const nlohmann::json& array, SpotlightNoteItem& out) {
    std::string* required[3] = {&out.id, &out.domain, &out.title};
    // A wrong type in an early position is reported ahead of a wrong length. With 3 elements the
    // loop stops at i = 3 with "invalid length 3"; with 6 it completes and the check after it
    // answers "invalid length 6". Unlike in an object, the snippet's place must exist here.
    for (std::size_t i = 0; i < 4; ++i) {
        if (i >= array.size())
            return "invalid length " + std::to_string(i) + ", expected " + std::string(kItemName) +
                   " with 4 elements";
        auto failure =
            i < 3 ? read_text(array[i], *required[i]) : read_snippet(array[i], out.snippet);
        if (failure)
            return failure;
    }
    if (array.size() > 4)
        return "invalid length " + std::to_string(array.size()) +
               ", expected fewer elements in array";
    return std::nullopt;
}

} // namespace

std::optional<DuplicateItemField> find_duplicate_item_field(std::string_view args_text) {
    std::optional<DuplicateItemField> found;
    std::optional<DuplicateItemField> current; // within the "items" being read
    std::string top_key;
    bool in_items = false;
    long element = -1;
    std::set<std::string> keys;
    // The parser counts depth from 0 at the root: in {"items": [{"id": "a"}]} the key "items" and
    // its array come at depth 1, the element at 2 and its key "id" at 3. Keys of objects nested
    // deeper come at 4 or more and are not looked at.
    auto watch = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& value) {
        using E = nlohmann::json::parse_event_t;
        if (depth == 1 && event == E::key) {
            top_key = value.get<std::string>();
        } else if (depth == 1 && event == E::array_start && top_key == "items") {
            // A later "items" replaces an earlier one, as it does in the arguments.
            in_items = true;
            element = -1;
            current.reset();
        } else if (depth == 1 && event == E::array_end && in_items) {
            in_items = false;
            // Copied even when `current` is empty, so a later array without duplicates wipes out
            // the finding of an earlier one.
            found = current;
        } else if (in_items && depth == 2 &&
                   (event == E::object_start || event == E::array_start || event == E::value)) {
            ++element;
            keys.clear();
        } else if (in_items && depth == 3 && event == E::key && !current) {
            // Once `current` is set this branch is skipped, so the first duplicate is kept.
            // Unrecognised keys are not recorded and may repeat.
            const auto& key = value.get_ref<const std::string&>();
            if (is_field(key) && !keys.insert(key).second)
                current = DuplicateItemField{static_cast<std::size_t>(element), key};
        }
        return true;
    };
    auto parsed = nlohmann::json::parse(args_text.begin(), args_text.end(), watch, false);
    // Text that turns out to be broken after a duplicate was seen still yields nothing.
    if (parsed.is_discarded())
        return std::nullopt;
    return found;
}

DecodeFailure decode_note_items(const nlohmann::json& items,
                                const std::optional<DuplicateItemField>& duplicate,
                                std::vector<SpotlightNoteItem>& out) {
    if (!items.is_array())
        return invalid_type(items, "a sequence");
    // When an element fails, `out` keeps the items decoded before it, so callers must look at the
    // returned failure first.
    out.clear();
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& element = items[i];
        SpotlightNoteItem item;
        DecodeFailure failure;
        if (element.is_object()) {
            // Tested before the element's fields are read, so a duplicate is reported ahead of a
            // missing field in the same element. A failure in an earlier element has already
            // returned by then.
            if (duplicate && duplicate->element == i)
                return "duplicate field `" + duplicate->field + "`";
            failure = read_object_item(element, item);
        } else if (element.is_array()) {
            failure = read_array_item(element, item);
        } else {
            failure = invalid_type(element, kItemName);
        }
        if (failure)
            return failure;
        out.push_back(std::move(item));
    }
    return std::nullopt;
}

} // namespace norvane_lib
