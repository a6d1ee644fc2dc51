/*
 * Checks how a window record in JSON becomes a WindowConfig, and which error text comes back when
 * it cannot. One table pairs each accepted key spelling with a sample value and a check on the
 * field, and it has to match the reader's own key list in content and order. The refusals follow:
 * unknown keys, repeated fields and values of the wrong kind. Repeats are tested through the text
 * entry point, because a parsed JSON object has already merged them.
 */
#include "app_config/window_json.h"

#include <gtest/gtest.h>

namespace app_config {
namespace {

using nlohmann::json;

// Every accepted key with a value of its field's type, and what the field then holds.
struct Form {
    // The spelling as it stands in the record. Fields with several spellings have one row for
    // each, and the rows must follow the order of window_config_keys(), so a new key goes in at
    // the same place in both.
    const char* key;
    // The value must move the field away from its default, or the last check in the loop fails.
    // That is why resizable is tried with false and center with true, and why sixteen zeros will
    // do for the data store: the default there is no value at all.
    json value;
    // A plain function pointer, so the lambdas in the table cannot capture anything. Each one
    // states what the field holds after reading, which may be more than was given: a colour of
    // three numbers gets 255 as its fourth.
    bool (*holds)(const WindowConfig&);
};

// clang-format off
const Form kForms[] = {
    {"label", "w2", [](const WindowConfig& w) { return w.label == "w2"; }},
    {"create", false, [](const WindowConfig& w) { return !w.create; }},
    {"url", "floating.html", [](const WindowConfig& w) { return w.url == WindowUrl{AppPage{"floating.html"}}; }},
    {"userAgent", "UA", [](const WindowConfig& w) { return w.user_agent == "UA"; }},
    {"user-agent", "UA", [](const WindowConfig& w) { return w.user_agent == "UA"; }},
    {"dragDropEnabled", false, [](const WindowConfig& w) { return !w.drag_drop_enabled; }},
    {"drag-drop-enabled", false, [](const WindowConfig& w) { return !w.drag_drop_enabled; }},
    {"center", true, [](const WindowConfig& w) { return w.center; }},
    {"x", 10.5, [](const WindowConfig& w) { return w.x == 10.5; }},
    {"y", -4, [](const WindowConfig& w) { return w.y == -4; }},
    {"width", 300, [](const WindowConfig& w) { return w.width == 300; }},
    {"height", 200, [](const WindowConfig& w) { return w.height == 200; }},
    {"minWidth", 1, [](const WindowConfig& w) { return w.min_width == 1; }},
    {"min-width", 1, [](const WindowConfig& w) { return w.min_width == 1; }},
    {"minHeight", 2, [](const WindowConfig& w) { return w.min_height == 2; }},
    {"min-height", 2, [](const WindowConfig& w) { return w.min_height == 2; }},
    {"maxWidth", 3, [](const WindowConfig& w) { return w.max_width == 3; }},
    {"max-width", 3, [](const WindowConfig& w) { return w.max_width == 3; }},
    {"maxHeight", 4, [](const WindowConfig& w) { return w.max_height == 4; }},
    {"max-height", 4, [](const WindowConfig& w) { return w.max_height == 4; }},
    {"preventOverflow", true, [](const WindowConfig& w) { return w.prevent_overflow == PreventOverflow{true}; }},
    {"prevent-overflow", {{"width", 5}, {"height", 6}}, [](const WindowConfig& w) { return w.prevent_overflow == PreventOverflow{PreventOverflowMargin{5, 6}}; }},
    {"resizable", false, [](const WindowConfig& w) { return !w.resizable; }},
    {"maximizable", false, [](const WindowConfig& w) { return !w.maximizable; }},
    {"minimizable", false, [](const WindowConfig& w) { return !w.minimizable; }},
    {"closable", false, [](const WindowConfig& w) { return !w.closable; }},
    {"title", "T", [](const WindowConfig& w) { return w.title == "T"; }},
    {"fullscreen", true, [](const WindowConfig& w) { return w.fullscreen; }},
    {"focus", false, [](const WindowConfig& w) { return !w.focus; }},
    {"focusable", false, [](const WindowConfig& w) { return !w.focusable; }},
    {"transparent", true, [](const WindowConfig& w) { return w.transparent; }},
    {"maximized", true, [](const WindowConfig& w) { return w.maximized; }},
    {"visible", false, [](const WindowConfig& w) { return !w.visible; }},
    {"decorations", false, [](const WindowConfig& w) { return !w.decorations; }},
    {"alwaysOnBottom", true, [](const WindowConfig& w) { return w.always_on_bottom; }},
    {"always-on-bottom", true, [](const WindowConfig& w) { return w.always_on_bottom; }},
    {"alwaysOnTop", true, [](const WindowConfig& w) { return w.always_on_top; }},
    {"always-on-top", true, [](const WindowConfig& w) { return w.always_on_top; }},
    {"visibleOnAllWorkspaces", true, [](const WindowConfig& w) { return w.visible_on_all_workspaces; }},
    {"visible-on-all-workspaces", true, [](const WindowConfig& w) { return w.visible_on_all_workspaces; }},
    {"contentProtected", true, [](const WindowConfig& w) { return w.content_protected; }},
    {"content-protected", true, [](const WindowConfig& w) { return w.content_protected; }},
    {"skipTaskbar", true, [](const WindowConfig& w) { return w.skip_taskbar; }},
    {"skip-taskbar", true, [](const WindowConfig& w) { return w.skip_taskbar; }},
    {"windowClassname", "cls", [](const WindowConfig& w) { return w.window_classname == "cls"; }},
    {"theme", "dark", [](const WindowConfig& w) { return w.theme == Theme::dark; }},
    {"titleBarStyle", "overlay", [](const WindowConfig& w) { return w.title_bar_style == TitleBarStyle::overlay; }},
    {"title-bar-style", "transparent", [](const WindowConfig& w) { return w.title_bar_style == TitleBarStyle::transparent; }},
    {"trafficLightPosition", {{"x", 1}, {"y", 2}}, [](const WindowConfig& w) { return w.traffic_light_position == LogicalPosition{1, 2}; }},
    {"traffic-light-position", {{"x", 1}, {"y", 2}}, [](const WindowConfig& w) { return w.traffic_light_position == LogicalPosition{1, 2}; }},
    {"hiddenTitle", true, [](const WindowConfig& w) { return w.hidden_title; }},
    {"hidden-title", true, [](const WindowConfig& w) { return w.hidden_title; }},
    {"acceptFirstMouse", true, [](const WindowConfig& w) { return w.accept_first_mouse; }},
    {"accept-first-mouse", true, [](const WindowConfig& w) { return w.accept_first_mouse; }},
    {"tabbingIdentifier", "tab", [](const WindowConfig& w) { return w.tabbing_identifier == "tab"; }},
    {"tabbing-identifier", "tab", [](const WindowConfig& w) { return w.tabbing_identifier == "tab"; }},
    {"additionalBrowserArgs", "--a", [](const WindowConfig& w) { return w.additional_browser_args == "--a"; }},
    {"additional-browser-args", "--a", [](const WindowConfig& w) { return w.additional_browser_args == "--a"; }},
    {"shadow", false, [](const WindowConfig& w) { return !w.shadow; }},
    {"windowEffects", {{"effects", {"blur"}}, {"radius", 4}}, [](const WindowConfig& w) { return w.window_effects && w.window_effects->effects == std::vector<std::string>{"blur"} && w.window_effects->radius == 4; }},
    {"window-effects", {{"effects", json::array()}}, [](const WindowConfig& w) { return w.window_effects == WindowEffects{}; }},
    {"incognito", true, [](const WindowConfig& w) { return w.incognito; }},
    {"parent", "main", [](const WindowConfig& w) { return w.parent == "main"; }},
    {"proxyUrl", "http://proxy:3128", [](const WindowConfig& w) { return w.proxy_url && w.proxy_url->host == "proxy"; }},
    {"proxy-url", "socks5://127.0.0.1:1080", [](const WindowConfig& w) { return w.proxy_url && w.proxy_url->port == 1080; }},
    {"zoomHotkeysEnabled", true, [](const WindowConfig& w) { return w.zoom_hotkeys_enabled; }},
    {"zoom-hotkeys-enabled", true, [](const WindowConfig& w) { return w.zoom_hotkeys_enabled; }},
    {"browserExtensionsEnabled", true, [](const WindowConfig& w) { return w.browser_extensions_enabled; }},
    {"browser-extensions-enabled", true, [](const WindowConfig& w) { return w.browser_extensions_enabled; }},
    {"useHttpsScheme", true, [](const WindowConfig& w) { return w.use_https_scheme; }},
    {"use-https-scheme", true, [](const WindowConfig& w) { return w.use_https_scheme; }},
    {"devtools", false, [](const WindowConfig& w) { return w.devtools == false; }},
    {"backgroundColor", {1, 2, 3, 4}, [](const WindowConfig& w) { return w.background_color == Color{1, 2, 3, 4}; }},
    {"background-color", {1, 2, 3}, [](const WindowConfig& w) { return w.background_color == Color{1, 2, 3, 255}; }},
    {"backgroundThrottling", "suspend", [](const WindowConfig& w) { return w.background_throttling == BackgroundThrottling::suspend; }},
    {"background-throttling", "disabled", [](const WindowConfig& w) { return w.background_throttling == BackgroundThrottling::disabled; }},
    {"javascriptDisabled", true, [](const WindowConfig& w) { return w.javascript_disabled; }},
    {"javascript-disabled", true, [](const WindowConfig& w) { return w.javascript_disabled; }},
    {"allowLinkPreview", false, [](const WindowConfig& w) { return !w.allow_link_preview; }},
    {"allow-link-preview", false, [](const WindowConfig& w) { return !w.allow_link_preview; }},
    {"disableInputAccessoryView", true, [](const WindowConfig& w) { return w.disable_input_accessory_view; }},
    {"disable-input-accessory-view", true, [](const WindowConfig& w) { return w.disable_input_accessory_view; }},
    {"disable_input_accessory_view", true, [](const WindowConfig& w) { return w.disable_input_accessory_view; }},
    {"dataDirectory", "/tmp/d", [](const WindowConfig& w) { return w.data_directory == "/tmp/d"; }},
    {"data-directory", "/tmp/d", [](const WindowConfig& w) { return w.data_directory == "/tmp/d"; }},
    {"dataStoreIdentifier", json(std::vector<int>(16, 7)), [](const WindowConfig& w) { return w.data_store_identifier && (*w.data_store_identifier)[15] == 7; }},
    {"data-store-identifier", json(std::vector<int>(16, 0)), [](const WindowConfig& w) { return w.data_store_identifier.has_value(); }},
    {"scrollBarStyle", "fluentOverlay", [](const WindowConfig& w) { return w.scroll_bar_style == ScrollBarStyle::fluent_overlay; }},
    {"scroll-bar-style", "fluentOverlay", [](const WindowConfig& w) { return w.scroll_bar_style == ScrollBarStyle::fluent_overlay; }},
    {"activityName", "a", [](const WindowConfig& w) { return w.activity_name == "a"; }},
    {"activity-name", "a", [](const WindowConfig& w) { return w.activity_name == "a"; }},
    {"createdByActivityName", "b", [](const WindowConfig& w) { return w.created_by_activity_name == "b"; }},
    {"created-by-activity-name", "b", [](const WindowConfig& w) { return w.created_by_activity_name == "b"; }},
    {"requestedBySceneIdentifier", "c", [](const WindowConfig& w) { return w.requested_by_scene_identifier == "c"; }},
    {"requested-by-scene-identifier", "c", [](const WindowConfig& w) { return w.requested_by_scene_identifier == "c"; }},
    {"generalAutofillEnabled", false, [](const WindowConfig& w) { return !w.general_autofill_enabled; }},
    {"general-autofill-enabled", false, [](const WindowConfig& w) { return !w.general_autofill_enabled; }},
};
// clang-format on

TEST(WindowJson, EveryAcceptedFormSetsItsField) {
    // Gathers the spellings in table order for the comparison with the reader's list after the
    // loop.
    std::vector<std::string> keys;
    for (const auto& form : kForms) {
        keys.push_back(form.key);
        // The record has this one key, so whatever differs from a default WindowConfig afterwards
        // came from it.
        auto read = read_window_config(json{{form.key, form.value}});
        // The value is read through the result just below, so a refusal has to stop the test and
        // show its reason.
        ASSERT_TRUE(read.ok()) << form.key << ": " << read.error_text();
        // Asks the row's own check first, which catches a key that is wired to the wrong field.
        EXPECT_TRUE(form.holds(*read)) << form.key;
        // Only that field moved from its default.
        EXPECT_FALSE(*read == WindowConfig{}) << form.key;
    }
    // The number covers spellings, not fields: minWidth and min-width count as two. It has to be
    // raised whenever a spelling is added.
    EXPECT_EQ(keys.size(), 97u);
    // The loop alone would miss a spelling that the reader accepts and the table lacks; this
    // comparison finds it. Order counts too, since the error for an unknown key lists the
    // spellings in this order.
    EXPECT_EQ(window_config_keys(), keys);
}

// Covers the lenient side of reading. A url that parses as absolute is stored as a Url, while
// floating.html in the table above becomes an AppPage, and an unknown titleBarStyle falls back to
// visible without an error. An unknown theme, by contrast, is refused in a later test.
TEST(WindowJson, TheEmptyRecordIsTheDefaultOneAndAnExternalUrlIsKeptAsAUrl) {
    // Goes through the text entry point, so this also covers parsing and not just the step from
    // JSON to the record.
    auto empty = read_window_config_text("{}");
    ASSERT_TRUE(empty.ok()) << empty.error_text();
    EXPECT_TRUE(*empty == WindowConfig{});

    auto external =
        read_window_config(json{{"url", "https://example.com/a"}, {"titleBarStyle", "weird"}});
    ASSERT_TRUE(external.ok());
    // std::get throws when the variant holds another alternative, so the kind is settled before
    // the host is read.
    ASSERT_TRUE(std::holds_alternative<Url>(external->url));
    EXPECT_EQ(std::get<Url>(external->url).host, "example.com");
    // The word weird names no style, yet the record was accepted. Turning this into an error would
    // refuse records that load today.
    EXPECT_EQ(external->title_bar_style, TitleBarStyle::visible);
}

// One unknown key is enough to refuse a record whose other keys are good. The message is compared
// in full, so its wording, quoting and order are all fixed by this test.
TEST(WindowJson, AnUnknownKeyRefusesTheRecordNamingItAndListingEveryAcceptedForm) {
    // Built from the reader's own list, so the expected text follows when a spelling is added.
    std::string accepted;
    // The first key gets an opening backquote alone and later ones a comma before it, which gives
    // `label`, `create`, `url` and so on with no comma at either end.
    for (const auto& key : window_config_keys())
        accepted += (accepted.empty() ? "`" : ", `") + key + "`";
    // Three of these are near misses. windowClassname has no hyphenated spelling, min_width has
    // underscores where minWidth and min-width are accepted, and Label differs in case. The one
    // spelling with underscores that is accepted is disable_input_accessory_view.
    for (const char* key : {"window-classname", "frobnicate", "min_width", "Label"}) {
        // The valid label stands beside the bad key to show that the reader does not keep the good
        // part of such a record. The value true does not matter, because the key is refused before
        // its value counts.
        auto read = read_window_config(json{{"label", "w"}, {key, true}});
        ASSERT_FALSE(read.ok()) << key;
        // The unknown key is quoted as it was written, with no attempt to turn it into a known
        // spelling.
        EXPECT_EQ(read.error_text(),
                  "unknown field `" + std::string(key) + "`, expected one of " + accepted);
    }
    // The same refusal by way of the text entry point, with an object as the unknown key's value.
    // The start of the list is written out here, so a changed order is caught even though the list
    // above is built from the reader's own keys.
    EXPECT_TRUE(read_window_config_text(R"({"label":"w","x":1,"bogus":{}})")
                    .error_text()
                    .starts_with("unknown field `bogus`, expected one of `label`, `create`, "
                                 "`url`, `userAgent`, `user-agent`, `dragDropEnabled`,"));
}

// Two spellings of one field count as a repeat, so neither silently wins over the other. The
// message names the field by its camel-case spelling whichever was written: the third record
// begins with disable_input_accessory_view and is still reported as disableInputAccessoryView.
TEST(WindowJson, AFieldGivenTwiceIsRefusedNamingIt) {
    // The last record gives title the same value twice with another key in between, so neither
    // equal values nor distance excuses a repeat.
    const std::pair<const char*, const char*> kCases[] = {
        {R"({"width": 1, "width": 2})", "duplicate field `width`"},
        {R"({"minWidth": 1, "min-width": 2})", "duplicate field `minWidth`"},
        {R"({"disable_input_accessory_view": true, "disableInputAccessoryView": false})",
         "duplicate field `disableInputAccessoryView`"},
        {R"({"title": "a", "label": "b", "title": "a"})", "duplicate field `title`"},
    };
    for (const auto& [text, error] : kCases) {
        // The text has to be read directly. Building a json value first would leave one width in
        // the object, and the repeat could no longer be seen.
        auto read = read_window_config_text(text);
        ASSERT_FALSE(read.ok()) << text;
        // Equality, and not a search within the message, also makes sure that nothing is added
        // about the other keys.
        EXPECT_EQ(read.error_text(), error) << text;
    }
    // A repeat inside a nested value is that value's business, not a repeated field.
    EXPECT_TRUE(
        read_window_config_text(R"({"trafficLightPosition": {"x": 1, "y": 2}, "x": 3})").ok());
}

// The scan looks at one object and goes neither deeper nor wider. With a member named it looks at
// that member's own keys, and without one at the top level.
TEST(WindowJson, RepeatedKeysAreFoundInTheNamedMemberOnly) {
    // The inner d is repeated before the second b is reached, but it belongs to the object under
    // c, one level too deep. The answer is therefore b, the first repeat among the keys of options
    // itself.
    EXPECT_EQ(first_repeated_key(R"({"a": 1, "options": {"b": 1, "c": {"d": 1, "d": 2}, "b": 2}})",
                                 "options"),
              "b");
    // Here a is repeated outside the named member, so it does not count.
    EXPECT_EQ(first_repeated_key(R"({"a": 1, "a": 2, "options": {"b": 1}})", "options"),
              std::nullopt);
    // The same repeat of a is found once no member is named.
    EXPECT_EQ(first_repeated_key(R"({"a": 1, "a": 2})"), "a");
    // Text that is not JSON gives no key either, so an empty answer does not mean that the text
    // can be parsed. A caller has to find that out separately.
    EXPECT_EQ(first_repeated_key("{not json"), std::nullopt);
}

// The error names the key as the record spelled it, so min-width stays hyphenated, unlike the
// repeat error, which uses the camel-case name. The rest of the message says which kind of value
// was expected.
TEST(WindowJson, AValueOfTheWrongKindNamesTheKeyAndWhatItShouldBe) {
    // Values are not converted or clamped to fit: the text 1 is no number, yes is no boolean, and
    // 300 is refused as a colour part instead of being cut to 255. width has no unset state, so
    // null is as wrong for it as text would be.
    const std::pair<json, const char*> kCases[] = {
        {{{"visible", "yes"}}, "invalid value for field `visible`: expected a boolean"},
        {{{"min-width", "1"}}, "invalid value for field `min-width`: expected a number"},
        {{{"theme", "blue"}}, "invalid value for field `theme`: expected \"light\" or \"dark\""},
        {{{"backgroundColor", {1, 2, 300}}},
         "invalid value for field `backgroundColor`: expected a colour [red, green, blue, alpha] "
         "of numbers 0 to 255"},
        {{{"proxyUrl", "not a url"}}, "invalid value for field `proxyUrl`: expected a URL"},
        {{{"width", nullptr}}, "invalid value for field `width`: expected a number"},
    };
    for (const auto& [record, error] : kCases)
        EXPECT_EQ(read_window_config(record).error_text(), error) << record.dump();
    // null unsets an optional field.
    auto unset = read_window_config(json{{"minWidth", nullptr}});
    // The field is read through the result on the next line, so a refusal has to end the test
    // here.
    ASSERT_TRUE(unset.ok());
    // minWidth is optional, so null leaves it as if the key were absent, where the same null for
    // width is an error in the table above.
    EXPECT_FALSE(unset->min_width);
    // An array has no keys to name, so the message speaks of the record as a whole and not of a
    // field.
    EXPECT_EQ(read_window_config(json::array()).error_text(),
              "invalid type: expected a window record (a JSON object)");
}

} // namespace
} // namespace app_config
