// The host's own commands of the core groups, run on the path a page's call takes (the
// headless host's router and permission check), with the headless stand-in of their backend.
#include "app_config/window_json.h"
#include "platform/host/headless/headless.h"
#include "platform/host/headless/plugin_backend.h"
#include "platform/host/plugins/plugins.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace platform::host;
using headless::Answer;
using headless::HeadlessApp;
using headless::HeadlessBuilder;
using nlohmann::json;

namespace {

// Member order matters: core is initialised with backend, so backend has to be declared, and thus
// constructed, before it.
struct Host {
    HeadlessBuilder builder;
    headless::RecordingPluginBackend backend;
    plugins::CorePlugins core{{"Norvane", "1.4.0", "com.kestrova.norvane.desktop"}, backend};
    HeadlessApp* app = nullptr;

    // The steps depend on each other: the bodies go into the builder before build_with, the app
    // can be fetched once it is built, and the backend is attached to that app last.
    Host() {
        core.add_bodies(builder.plugin_commands());
        auto windows = headless::default_window_definitions();
        windows.push_back({"settings", true, false}); // a window the pages could open
        EXPECT_TRUE(builder.build_with(windows).ok());
        app = builder.app();
        backend.attach(*app);
    }

    // Calls as the page of the window `label`, by default main. current() reads the answer as it
    // stands at that moment, so a call that nothing has answered yet shows up as Pending.
    Answer call(const std::string& key, json args = json::object(),
                const std::string& label = "main") {
        return app->invoke(label, key, std::move(args)).current();
    }
    // The JSON answer of a call that must succeed.
    json value(const std::string& key, json args = json::object(),
               const std::string& label = "main") {
        // Any other kind of answer records a failure and gives a null json, so the test continues.
        // A bare value() call is therefore already a check that the command succeeded.
        Answer answer = call(key, std::move(args), label);
        EXPECT_EQ(answer.kind, Answer::Kind::Json) << key << ": " << answer.text;
        return answer.kind == Answer::Kind::Json ? json::parse(answer.text) : json();
    }
    std::string error(const std::string& key, json args = json::object(),
                      const std::string& label = "main") {
        // The text is returned even when the call was not rejected, so the caller's comparison
        // then fails as well, beside the failure recorded here.
        Answer answer = call(key, std::move(args), label);
        EXPECT_EQ(answer.kind, Answer::Kind::Rejected) << key << " answered " << answer.text;
        return answer.text;
    }
    // The label must name an existing window, since the result is dereferenced at once.
    headless::HeadlessWindow& window(const std::string& label) {
        return *app->headless_window(label);
    }
};

} // namespace

// A key added to or dropped from the core groups changes the total, so the sum has to be kept in
// step: 8 + 4 + 1 + 42 + 5 + 8 + 5 + 22 + 12 = 107.
TEST(CorePlugins, EveryGrantedKeyOfTheCoreGroupsHasABodyHere) {
    // The core groups of the grants: app 8, event 4, resources 1, window 42, webview 5,
    // path 8, image 5, menu 22, tray 12. Each is allowed and answered by its own body, not by
    // the headless host's recording stand-in (which would record the key as its operation).
    Host host;
    std::vector<std::string_view> mine = plugins::core_plugin_keys();
    EXPECT_EQ(mine.size(), 107u);
    for (auto key : mine) {
        // The empty arguments are deliberate: a rejection for a missing argument also proves that
        // the key's own body ran. What counts as failure is no answer, a refusal by the permission
        // check or a "not available" text. One host serves the whole loop, so effects of earlier
        // keys carry over to later ones.
        Answer answer = host.call(std::string(key), json::object(), "recordbar");
        EXPECT_NE(answer.kind, Answer::Kind::Pending) << key;
        EXPECT_NE(answer.text, "Command " + std::string(key) + " not allowed by ACL") << key;
        EXPECT_EQ(answer.text.find("not available"), std::string::npos) << key;
        for (const auto& call : host.app->calls())
            EXPECT_NE(call.op, key) << key << " reached the recording stand-in";
    }
}

TEST(CorePlugins, AppAnswersWhatTheProgramIs) {
    Host host;
    EXPECT_EQ(host.value("plugin:app|name"), "Norvane");
    EXPECT_EQ(host.value("plugin:app|version"), "1.4.0");
    EXPECT_EQ(host.value("plugin:app|identifier"), "com.kestrova.norvane.desktop");
    EXPECT_EQ(host.value("plugin:app|ui_host_version"), "headless");
    EXPECT_EQ(host.value("plugin:app|supports_multiple_windows"), true);
    // A channel travels as the string "__CHANNEL__:" followed by its number; the plain number 5 is
    // refused.
    EXPECT_EQ(host.error("plugin:app|register_listener", {{"event", "x"}, {"handler", 5}}),
              "plugin:app|register_listener: argument 'handler' must be a channel");
    json id =
        host.value("plugin:app|register_listener", {{"event", "x"}, {"handler", "__CHANNEL__:4"}});
    // Listener ids count per page: overlay gets the same answer for main's id as for an unknown
    // one, and the listener survives, as main's own removal on the next line shows.
    EXPECT_EQ(host.error("plugin:app|remove_listener", {{"id", id}}, "overlay"),
              "no listener with id " + id.dump());
    EXPECT_EQ(host.value("plugin:app|remove_listener", {{"id", id}}), nullptr);
}

TEST(CorePlugins, EventsReachListeningPagesAndTheirNamesAreChecked) {
    Host host;
    // The answer of listen is the id that unlisten later expects as eventId.
    json id = host.value("plugin:event|listen", {{"event", "recorder-state"}}, "overlay");
    EXPECT_TRUE(host.core.listens("overlay", "recorder-state"));
    EXPECT_FALSE(host.core.listens("main", "recorder-state"));

    EXPECT_EQ(host.value("plugin:event|emit",
                         {{"event", "recorder-state"}, {"payload", {{"recording", true}}}}),
              nullptr);
    // The payload is handed on as compact JSON text, so the comparison is with a string.
    EXPECT_EQ(host.app->events().back(),
              (headless::EmittedEvent{"recorder-state", R"({"recording":true})"}));
    host.value("plugin:event|emit_to", {{"target", "overlay"}, {"event", "ping"}});
    // A payload left out is sent as null, which gives the "null" after the event name.
    EXPECT_EQ(host.app->calls().back(), (headless::Call{"overlay", "emit_to", "ping,null"}));

    EXPECT_EQ(host.error("plugin:event|emit_to", {{"target", "nowhere"}, {"event", "ping"}}),
              "no window with label 'nowhere'");
    EXPECT_EQ(host.error("plugin:event|emit", {{"event", "a b"}}),
              "invalid event name 'a b': only letters, digits and - / : _ are allowed");
    EXPECT_EQ(host.error("plugin:event|listen"), "plugin:event|listen: missing argument 'event'");

    // Another page's unlisten leaves the listener; its own stops it, and a second is harmless.
    host.value("plugin:event|unlisten", {{"event", "recorder-state"}, {"eventId", id}});
    EXPECT_TRUE(host.core.listens("overlay", "recorder-state"));
    // Both rounds go through value(), so the second unlisten, which finds nothing to stop, must
    // still be answered as a success.
    for (int twice = 0; twice < 2; ++twice)
        host.value("plugin:event|unlisten", {{"event", "recorder-state"}, {"eventId", id}},
                   "overlay");
    EXPECT_FALSE(host.core.listens("overlay", "recorder-state"));

    host.value("plugin:event|listen", {{"event", "x"}}, "overlay");
    host.core.forget_page("overlay"); // the page reloaded
    EXPECT_FALSE(host.core.listens("overlay", "x"));
}

TEST(CorePlugins, WindowCommandsActOnTheCallerOrTheNamedWindow) {
    Host host;
    auto& main = host.window("main");
    auto& overlay = host.window("overlay");
    // With a scale of 2, the logical position 100, 50 set below is read back in physical pixels as
    // 200, 100.
    main.scale = 2;

    host.value("plugin:window|set_position", {{"x", 100}, {"y", 50}});
    EXPECT_EQ(host.value("plugin:window|outer_position"), (json{{"x", 200}, {"y", 100}}));
    // The caller is main but the label picks overlay, so main's scale of 2 plays no part and 640 x
    // 480 comes back unchanged.
    host.value("plugin:window|set_size", {{"width", 640}, {"height", 480}, {"label", "overlay"}});
    EXPECT_EQ(host.value("plugin:window|inner_size", {{"label", "overlay"}}),
              (json{{"width", 640}, {"height", 480}}));

    host.value("plugin:window|toggle_maximize");
    EXPECT_TRUE(main.maximized);
    host.value("plugin:window|toggle_maximize");
    EXPECT_FALSE(main.maximized);
    // With both traits off, internal_toggle_maximize has to leave the window alone and still
    // answer with success, since value() would report a rejection.
    main.window_traits.resizable = main.window_traits.maximizable = false;
    host.value("plugin:window|internal_toggle_maximize");
    EXPECT_FALSE(main.maximized) << "a window that may not be maximised stays as it is";

    // No label is given here, so the command acts on the calling window, overlay.
    host.value("plugin:window|set_always_on_top", {{"alwaysOnTop", true}}, "overlay");
    EXPECT_EQ(host.value("plugin:window|is_always_on_top", json::object(), "overlay"), true);
    host.value("plugin:window|set_theme", {{"theme", "dark"}});
    EXPECT_EQ(host.value("plugin:window|theme"), "dark");
    host.value("plugin:window|hide", {{"label", "overlay"}});
    EXPECT_FALSE(overlay.visible);
    host.value("plugin:window|start_dragging", json::object(), "recordbar");
    EXPECT_EQ(host.app->calls().back(), (headless::Call{"recordbar", "start_dragging", ""}));

    // close is a close request, as the window manager's button makes: the shell decides.
    host.value("plugin:window|close");
    EXPECT_EQ(host.app->calls().back(), (headless::Call{"main", "close", ""}));

    // main is still listed after its close request and overlay after being hidden: neither command
    // removes a window.
    EXPECT_EQ(host.value("plugin:window|get_all_windows"),
              (json{"main", "overlay", "recordbar", "settings"}));
    EXPECT_EQ(host.value("plugin:window|primary_monitor")["name"], "Virtual-1");
    // A point that lies on no monitor gives null, not an error.
    EXPECT_EQ(host.value("plugin:window|monitor_from_point", {{"x", 5000}, {"y", 0}}), nullptr);
    EXPECT_EQ(host.value("plugin:window|activity_name"), nullptr);

    struct Failure {
        const char* key;
        json args;
        std::string text;
    };
    // The message for an unknown field lists every accepted key. The expected text spells out the
    // first five, up to `user-agent`, and takes the others from window_config_keys(), so new keys
    // added after those need no change here. The separator goes before each key but the first,
    // because the literal it is appended to already ends in a comma and a space.
    std::string rest_of_window_keys;
    for (const auto& key : std::vector(app_config::window_config_keys().begin() + 5,
                                       app_config::window_config_keys().end()))
        rest_of_window_keys += (rest_of_window_keys.empty() ? "`" : ", `") + key + "`";
    // Errors about arguments begin with the command's key; errors about the state of the windows,
    // such as an unknown or taken label, do not. Creating with empty options clashes with main
    // because the label falls back to "main". `min-width` and `minWidth` are two spellings of one
    // field, so giving both is a duplicate, reported in the camel-case form.
    const Failure failures[] = {
        {"plugin:window|set_size",
         {{"width", 640}},
         "plugin:window|set_size: missing argument 'height'"},
        {"plugin:window|set_size",
         {{"width", 0}, {"height", 10}},
         "plugin:window|set_size: argument 'width' must be at least 1 (and so must 'height')"},
        {"plugin:window|set_position",
         {{"x", "10"}, {"y", 0}},
         "plugin:window|set_position: argument 'x' must be a number"},
        {"plugin:window|show", {{"label", "gone"}}, "no window with label 'gone'"},
        {"plugin:window|set_theme",
         {{"theme", "blue"}},
         "plugin:window|set_theme: argument 'theme' must be \"light\", \"dark\" or null"},
        {"plugin:window|set_badge_count",
         {{"count", -1}},
         "plugin:window|set_badge_count: argument 'count' must be a whole number from 0, or null"},
        {"plugin:window|create",
         {{"options", json::object()}},
         "a window with label 'main' already exists"},
        {"plugin:window|create",
         {{"options", {{"label", "web"}, {"url", "https://example.com/"}}}},
         "plugin:window|create: 'url' must be a path of the application's own pages, not "
         "https://example.com/"},
        {"plugin:window|create",
         {{"options", {{"label", "w"}, {"max-width", 9}, {"min-width", 9}, {"minWidth", 9}}}},
         "plugin:window|create: duplicate field `minWidth`"},
        {"plugin:window|create",
         {{"options", {{"label", "w"}, {"size", 9}}}},
         "plugin:window|create: unknown field `size`, expected one of `label`, `create`, `url`, "
         "`userAgent`, `user-agent`, " +
             rest_of_window_keys},
        {"plugin:window|create",
         {{"label", "w"}},
         "plugin:window|create: missing argument 'options'"},
        {"plugin:window|set_position", json::array({1, 2}),
         "plugin:window|set_position: arguments must be a JSON object"},
    };
    // The rows share one host, which works because each is refused: no row leaves a window "w"
    // behind for the next one.
    for (const auto& failure : failures)
        EXPECT_EQ(host.error(failure.key, failure.args), failure.text) << failure.key;

    overlay.fail("show", "the window no longer exists");
    EXPECT_EQ(host.error("plugin:window|show", {{"label", "overlay"}}),
              "the window no longer exists");
}

TEST(CorePlugins, CreatedWindowsAndWebviewsAreListed) {
    Host host;
    host.value("plugin:window|create",
               {{"options", {{"label", "notes"}, {"url", "/floating.html"}, {"title", "Notes"}}}});
    // The leading slash of the url is dropped: "/floating.html" is recorded as "floating.html".
    EXPECT_EQ(host.app->calls().back(),
              (headless::Call{"app", "create_window", "notes,floating.html"}));
    EXPECT_EQ(host.value("plugin:window|title", {{"label", "notes"}}), "Notes");
    // The webview carries the same label as its window, and the newly created one comes last.
    EXPECT_EQ(host.value("plugin:webview|get_all_webviews").back(),
              (json{{"label", "notes"}, {"windowLabel", "notes"}}));
    host.value("plugin:webview|set_webview_zoom", {{"value", 1.5}});
    EXPECT_EQ(host.window("main").zoom, 1.5);
    // 0 lies below the lowest factor of 0.1, whereas the 1.5 above is within the range and reaches
    // the window.
    EXPECT_EQ(host.error("plugin:webview|set_webview_zoom", {{"value", 0}}),
              "plugin:webview|set_webview_zoom: argument 'value' must be a zoom factor from 0.1 "
              "to 10");
    host.value("plugin:window|set_badge_count", {{"count", 3}});
    // Null after a count takes the badge away, which is recorded as "none".
    host.value("plugin:window|set_badge_count", {{"count", nullptr}});
    EXPECT_EQ(host.app->calls().back(), (headless::Call{"app", "set_badge_count", "none"}));
}

TEST(CorePlugins, PathsAreComputedAsOnPosix) {
    Host host;
    // `key` is the part after "plugin:path|". `expected` is json because is_absolute answers with
    // a boolean and the other commands with a string.
    struct Case {
        const char* key;
        json args;
        json expected;
    };
    // In "/a//b/./c/../d/" the double slash, the dot and the last slash vanish and ".." cancels c,
    // leaving "/a/b/d". A ".." cannot climb above the root, but at the start of a relative path it
    // is kept: in "../a/../../b" one cancels a, and two remain. join treats "/b" as a plain part,
    // so a, b, ../c becomes "a/c"; resolve starts again at each absolute part, so "/z" discards
    // "/x/y". A leading dot, as in ".profile", starts no extension.
    const Case cases[] = {
        {"basename", {{"path", "/a/b/song.mp3"}}, "song.mp3"},
        {"basename", {{"path", "/a/b/song.mp3"}, {"ext", ".mp3"}}, "song"},
        {"basename", {{"path", "/a/b/"}}, "b"},
        {"basename", {{"path", "/"}}, ""},
        {"dirname", {{"path", "/a/b/c"}}, "/a/b"},
        {"dirname", {{"path", "/a"}}, "/"},
        {"dirname", {{"path", "a"}}, "."},
        {"extname", {{"path", "x/archive.tar.gz"}}, "gz"},
        {"extname", {{"path", "x/.profile"}}, ""},
        {"extname", {{"path", "x/README"}}, ""},
        {"is_absolute", {{"path", "/tmp"}}, true},
        {"is_absolute", {{"path", "tmp"}}, false},
        {"normalize", {{"path", "/a//b/./c/../d/"}}, "/a/b/d"},
        {"normalize", {{"path", "/../x"}}, "/x"},
        {"normalize", {{"path", "../a/../../b"}}, "../../b"},
        {"normalize", {{"path", ""}}, "."},
        {"join", {{"paths", {"a", "", "/b", "../c"}}}, "a/c"},
        {"resolve", {{"paths", {"/x", "y", "/z", "w"}}}, "/z/w"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host.value(std::string("plugin:path|") + c.key, c.args), c.expected)
            << c.key << " " << c.args.dump();
    // One entry that is no string makes the whole list invalid; it is neither skipped nor
    // converted.
    EXPECT_EQ(host.error("plugin:path|join", {{"paths", {"a", 1}}}),
              "plugin:path|join: argument 'paths' must be a list of strings");
}

TEST(CorePlugins, NamedFoldersFollowTheXdgSettings) {
    Host host;
    test_support::TempDir home;
    // The three variables point the lookups at the temporary folder, so the results do not depend
    // on the home of whoever runs the tests. The data folder is set to a relative path, which has
    // to be ignored: appData below falls back to .local/share under HOME.
    test_support::ScopedEnv home_env("HOME", home.path().string());
    test_support::ScopedEnv config_env("XDG_CONFIG_HOME", (home.path() / "conf").string());
    test_support::ScopedEnv data_env("XDG_DATA_HOME", "relative/is/ignored");
    std::filesystem::create_directories(home.path() / "conf");
    // The file is looked up in the XDG_CONFIG_HOME set above. It names two folders, one relative
    // to $HOME, which must be expanded, and one absolute, which must be taken as it is.
    test_support::write_file(home.path() / "conf" / "user-dirs.dirs",
                             "# written by xdg-user-dirs-update\n"
                             "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n"
                             "XDG_MUSIC_DIR=\"/srv/music\"\n");
    auto folder = [&](json args) { return host.value("plugin:path|resolve_directory", args); };
    const std::string root = home.path().string();
    EXPECT_EQ(folder({{"directory", "download"}}), root + "/Fetched");
    // "audio" is answered from XDG_MUSIC_DIR, and the joined path is normalised: a/../b.ogg
    // becomes b.ogg.
    EXPECT_EQ(folder({{"directory", "audio"}, {"path", "a/../b.ogg"}}), "/srv/music/b.ogg");
    // The settings file names neither desktop nor video. Desktop falls back to a folder under
    // HOME, while video, further down, is an error.
    EXPECT_EQ(folder({{"directory", "desktop"}}), root + "/Desktop");
    // The folders of the application itself end in its identifier, here below the configured
    // "conf".
    EXPECT_EQ(folder({{"directory", "appConfig"}}), root + "/conf/com.kestrova.norvane.desktop");
    EXPECT_EQ(folder({{"directory", "appData"}}),
              root + "/.local/share/com.kestrova.norvane.desktop");
    EXPECT_EQ(host.error("plugin:path|resolve_directory", {{"directory", "video"}}),
              "this desktop names no video folder");
    EXPECT_EQ(host.error("plugin:path|resolve_directory", {{"directory", "attic"}}),
              "unknown folder 'attic'");
}

TEST(CorePlugins, ImagesAreResourcesOfThePageThatMadeThem) {
    Host host;
    // Each pixel takes four bytes, so a 2 x 1 picture needs 2 * 1 * 4 = 8.
    json rid = host.value("plugin:image|new",
                          {{"rgba", {1, 2, 3, 4, 5, 6, 7, 8}}, {"width", 2}, {"height", 1}});
    EXPECT_EQ(host.value("plugin:image|size", {{"rid", rid}}), (json{{"width", 2}, {"height", 1}}));
    // Pixels come back as raw bytes, not JSON, so this uses call(); value() would report a
    // failure.
    Answer pixels = host.call("plugin:image|rgba", {{"rid", rid}});
    EXPECT_EQ(pixels.kind, Answer::Kind::Bytes);
    EXPECT_EQ(pixels.bytes, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));

    EXPECT_EQ(host.error("plugin:image|new", {{"rgba", {1, 2, 3}}, {"width", 2}, {"height", 1}}),
              "plugin:image|new: 'rgba' holds 3 bytes, a 2 x 1 picture needs 8");
    // 300 does not fit in a byte, so the list is refused before any decoding.
    EXPECT_EQ(host.error("plugin:image|from_bytes", {{"bytes", {1, 300}}}),
              "plugin:image|from_bytes: argument 'bytes' must be a list of bytes");
    EXPECT_EQ(host.error("plugin:image|from_bytes", {{"bytes", {1, 2}}}),
              "the picture cannot be decoded");
    host.backend.picture = plugins::Picture{1, 1, {9, 9, 9, 255}};
    // Here the bytes are the body of the call itself instead of a JSON argument. The recorded "2"
    // is their number.
    Answer raw = host.app->invoke("main", "plugin:image|from_bytes", Bytes{0x89, 'P'}).current();
    ASSERT_EQ(raw.kind, Answer::Kind::Json) << raw.text;
    EXPECT_EQ(host.app->calls().back(), (headless::Call{"app", "decode_image", "2"}));

    // Closing works on the id of any kind of resource. Afterwards the image lookup and a second
    // close both have to fail.
    host.value("plugin:resources|close", {{"rid", rid}});
    EXPECT_EQ(host.error("plugin:image|size", {{"rid", rid}}),
              "no image with resource id " + rid.dump());
    EXPECT_EQ(host.error("plugin:resources|close", {{"rid", rid}}),
              "no resource with id " + rid.dump());
}

TEST(CorePlugins, MenusAreBuiltEditedAndPoppedUpAndTellTheirPicks) {
    Host host;
    // plugin:menu|new answers with a pair, the resource id and the entry's id; this keeps the
    // first. The check entry below keeps both, as its id is tested too.
    auto made = [&](json args) { return host.value("plugin:menu|new", args)[0]; };
    json check = host.value("plugin:menu|new", {{"kind", "Check"},
                                                {"options", {{"id", "mute"}, {"text", "Mute"}}},
                                                {"handler", "__CHANNEL__:7"}});
    EXPECT_EQ(check[1], "mute");
    // Entries can be given by the resource id of an existing one, as check[0] is, or described in
    // place, as the separator and the quit entry are.
    json menu = made({{"kind", "Menu"},
                      {"options",
                       {{"items",
                         {check[0],
                          {{"kind", "Predefined"}, {"item", "Separator"}},
                          {{"kind", "MenuItem"}, {"id", "quit-app"}, {"text", "Quit"}}}}}}});
    json open = made({{"kind", "MenuItem"}, {"options", {{"id", "open"}, {"text", "Open"}}}});
    // Position 0 puts the entry in front, so the order becomes open, mute, separator, quit-app.
    // The indexes used below rely on it.
    host.value("plugin:menu|insert", {{"rid", menu}, {"items", {open}}, {"position", 0}});
    json items = host.value("plugin:menu|items", {{"rid", menu}});
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0]["id"], "open");
    // The menu refers to the check entry under its original resource id, so changes made through
    // that id show up in the menu.
    EXPECT_EQ(items[1], (json{{"rid", check[0]}, {"id", "mute"}, {"kind", "Check"}}));
    EXPECT_EQ(host.value("plugin:menu|get", {{"rid", menu}, {"id", "quit-app"}})["kind"],
              "MenuItem");
    EXPECT_EQ(host.value("plugin:menu|get", {{"rid", menu}, {"id", "none"}}), nullptr);

    host.value("plugin:menu|popup", {{"rid", menu}, {"at", {{"x", 10}, {"y", 20}}}});
    EXPECT_EQ(host.app->calls().back(), (headless::Call{"main", "popup_menu", "10,20"}));
    ASSERT_TRUE(host.backend.last_popup.has_value());
    EXPECT_EQ(host.backend.last_popup->entries.size(), 4u);
    EXPECT_EQ(host.backend.last_popup->entries[2].kind, plugins::MenuNode::Kind::Separator);

    // A person picks the check entry: it flips, and its channel hears the entry's id.
    host.backend.pick_in_popup(check[0]);
    EXPECT_EQ(host.value("plugin:menu|is_checked", {{"rid", check[0]}}), true);
    EXPECT_EQ(host.app->channel_messages("main", 7), (std::vector<std::string>{"\"mute\""}));

    // A menu above a page is drawn again when an entry changes.
    host.value("plugin:menu|set_as_window_menu", {{"rid", menu}, {"window", "overlay"}});
    // The change names just the entry, not the menu, and must still reach overlay's menu, because
    // that menu contains the entry.
    host.value("plugin:menu|set_text", {{"rid", open}, {"text", "Open…"}});
    EXPECT_EQ(host.backend.window_menus.at("overlay").entries[0].text, "Open…");
    host.value("plugin:menu|set_enabled", {{"rid", open}, {"enabled", false}});
    EXPECT_EQ(host.value("plugin:menu|is_enabled", {{"rid", open}}), false);
    EXPECT_EQ(host.backend.window_menus.at("overlay").entries[0].enabled, false);

    // Removal by position answers with the entry taken out. Of the four, open goes first; position
    // 9 is past the end, so it gives null and removes nothing; then the check entry goes. That
    // leaves the two entries counted here and in the insert error below.
    EXPECT_EQ(host.value("plugin:menu|remove_at", {{"rid", menu}, {"position", 0}})["id"], "open");
    EXPECT_EQ(host.value("plugin:menu|remove_at", {{"rid", menu}, {"position", 9}}), nullptr);
    host.value("plugin:menu|remove", {{"rid", menu}, {"item", check[0]}});
    EXPECT_EQ(host.value("plugin:menu|items", {{"rid", menu}}).size(), 2u);

    EXPECT_EQ(host.error("plugin:menu|append", {{"rid", menu}, {"items", {menu}}}),
              "a menu cannot be an entry of another menu; use a submenu");
    // The position is checked even though there are no items to insert.
    EXPECT_EQ(host.error("plugin:menu|insert",
                         {{"rid", menu}, {"items", json::array()}, {"position", 5}}),
              "position 5 is past the end of a menu of 2 entries");
    // open has left the menu but is still a resource, so the complaint is about its kind, not
    // about an unknown id.
    EXPECT_EQ(host.error("plugin:menu|set_checked", {{"rid", open}, {"checked", true}}),
              "menu entry " + open.dump() + " is not a check entry");
    EXPECT_EQ(host.error("plugin:menu|items", {{"rid", open}}),
              "resource " + open.dump() + " is a MenuItem, not a menu or submenu");
    EXPECT_EQ(host.error("plugin:menu|new",
                         {{"kind", "Predefined"}, {"options", {{"item", "Teleport"}}}}),
              "unknown predefined menu entry 'Teleport'");

    // The default menu's entries do their own work when picked.
    json standard = host.value("plugin:menu|create_default")[0];
    // Reaches the entry by position: the third entry of the default menu is a submenu, and its
    // first entry minimises. A change to the layout of the default menu has to be followed here.
    json window_menu = host.value("plugin:menu|items", {{"rid", standard}})[2]["rid"];
    json minimize = host.value("plugin:menu|items", {{"rid", window_menu}})[0]["rid"];
    // main calls popup, so main is the window that the picked entry minimises.
    host.value("plugin:menu|popup", {{"rid", standard}});
    host.backend.pick_in_popup(minimize);
    EXPECT_TRUE(host.window("main").minimized);
}

TEST(CorePlugins, PageTraysLiveAsLongAsTheirPage) {
    Host host;
    host.backend.picture = plugins::Picture{1, 1, {0, 0, 0, 255}};
    // main makes the menu and overlay makes the tray, so a pick in the tray has to find its way
    // back to main. The handler is given for the menu as a whole, and its entry, described in
    // place, reports through that channel.
    json menu = host.value("plugin:menu|new",
                           {{"kind", "Menu"},
                            {"options", {{"items", {{{"kind", "MenuItem"}, {"id", "hi"}}}}}},
                            {"handler", "__CHANNEL__:2"}})[0];
    json tray = host.value("plugin:tray|new",
                           {{"id", "notes"},
                            {"icon", "/usr/share/pixmaps/notes.png"},
                            {"tooltip", "Notes"},
                            {"menu", menu}},
                           "overlay");
    EXPECT_EQ(tray[1], "notes");
    const auto& shown = host.backend.trays.at("notes");
    EXPECT_EQ(shown.tooltip, "Notes");
    ASSERT_TRUE(shown.menu.has_value());
    EXPECT_EQ(shown.menu->entries[0].id, "hi");
    host.backend.pick_in_tray("notes", shown.menu->entries[0].rid);
    EXPECT_EQ(host.app->channel_messages("main", 2), (std::vector<std::string>{"\"hi\""}));

    // Tray ids are unique across pages: main is refused an id that overlay's tray holds.
    EXPECT_EQ(host.error("plugin:tray|new", {{"id", "notes"}}),
              "a tray icon with id 'notes' already exists");
    // Unlike event listeners, a tray can be reached by other pages: main looks up overlay's tray
    // and changes it through the same resource id.
    EXPECT_EQ(host.value("plugin:tray|get_by_id", {{"id", "notes"}}), tray[0]);
    host.value("plugin:tray|set_visible", {{"rid", tray[0]}, {"visible", false}});
    host.value("plugin:tray|set_title", {{"rid", tray[0]}, {"title", "3 notes"}});
    EXPECT_FALSE(host.backend.trays.at("notes").visible);
    EXPECT_EQ(host.backend.trays.at("notes").title, "3 notes");
    // The id exists but belongs to a tray, so it is not accepted as a menu.
    EXPECT_EQ(host.error("plugin:tray|set_menu", {{"rid", tray[0]}, {"menu", tray[0]}}),
              "no menu with resource id " + tray[0].dump());

    host.core.forget_page("overlay"); // the page that made it reloaded
    EXPECT_EQ(host.backend.trays.count("notes"), 0u);
    // Looking up an unknown tray gives null, whereas removing one is an error.
    EXPECT_EQ(host.value("plugin:tray|get_by_id", {{"id", "notes"}}), nullptr);
    EXPECT_EQ(host.error("plugin:tray|remove_by_id", {{"id", "notes"}}),
              "no tray icon with id 'notes'");
}
