/*
 * Runs the program's start-up on a headless host and checks what it leaves behind: facilities,
 * state objects, recorded window and app calls, emitted events and the exit code. Started
 * registers facilities, state objects and handlers on a builder, builds the app and runs its loop,
 * so a test only has to inspect the result or trigger a second instance. The Run tests skip that
 * helper and call norvane_lib::run, which does the same wiring with the real configuration. Calls
 * and events pile up on the app from start-up onwards, so a test of later behaviour must allow for
 * what start-up already recorded.
 */
#include "app/run.h"
#include "app/setup.h"
#include "audio/state.h"
#include "platform/host/headless/headless.h"
#include "shell/state.h"

#include <gtest/gtest.h>

using namespace platform::host;
using headless::Call;
using headless::EmittedEvent;
using headless::HeadlessApp;
using headless::HeadlessBuilder;
using headless::WindowDefinition;

namespace {

constexpr const char* kIdentifier = "com.kestrova.norvane.desktop";

// Start-up as the program does it, on the headless host, with the windows a test chooses.
struct Started {
    HeadlessBuilder builder;
    // Borrowed pointer, set once the build is done. The tests go on using it after the
    // constructor's local build result is gone, so the builder has to stay a member beside it.
    HeadlessApp* app = nullptr;
    // Starts at -1, which differs from both results the tests expect, 0 and kFatalExitCode, so a
    // loop that never returned a value cannot pass for either.
    int run_result = -1;
    std::vector<RunEvent::Kind> run_events;

    // The order matters: everything is registered on the builder before build_with, and app is
    // fetched only after it. The run callback captures this and appends to run_events while the
    // constructor is still running, which works because that member is initialised before the body
    // starts. A start-up that fails in setup still yields a usable app; only run_result and
    // fatal_error tell the difference.
    explicit Started(std::vector<WindowDefinition> windows = headless::default_window_definitions(),
                     CommandHandler commands = nullptr) {
        norvane_lib::register_facilities(builder, kIdentifier);
        norvane_lib::register_state_objects(builder);
        norvane_lib::install_handlers(builder, std::move(commands));
        auto built = builder.build_with(windows);
        app = builder.app();
        run_result =
            (*built)->run([this](App&, RunEvent& event) { run_events.push_back(event.kind); });
    }
};

} // namespace

TEST(Startup, RegistersTheEightFacilitiesInOrderWithTheirSettings) {
    Started started;
    const auto& facilities = started.app->facilities();
    std::vector<std::string> names;
    for (const auto& facility : facilities)
        names.push_back(facility_name(facility));
    // The vector comparison fixes count and order together. The lookups by position below and in
    // the Run test rely on it: 0 is single-instance, 3 autostart and 7 global-shortcut, and
    // std::get throws if another kind sits there.
    EXPECT_EQ(names,
              (std::vector<std::string>{"single-instance", "deep-link", "notification", "autostart",
                                        "updater", "process", "dialog", "global-shortcut"}));

    EXPECT_TRUE(std::get<SingleInstanceFacility>(facilities[0]).on_second_instance);
    const auto& autostart = std::get<AutostartFacility>(facilities[3]);
    EXPECT_EQ(autostart.entry_name, kIdentifier);
    EXPECT_TRUE(autostart.arguments.empty());
    EXPECT_TRUE(std::get<GlobalShortcutFacility>(facilities[7]).shortcuts.empty());
}

TEST(Startup, CreatesEveryStateObjectOnceWithItsValueAtCreation) {
    Started started;
    StateRegistry& states = started.app->states();
    EXPECT_NE(states.try_get<norvane_lib::audio::AudioState>(), nullptr);
    EXPECT_NE(states.try_get<norvane_lib::audio::MicState>(), nullptr);
    EXPECT_NE(states.try_get<norvane_lib::audio::InputWatchState>(), nullptr);
    EXPECT_NE(states.try_get<norvane_lib::audio::OutputWatchState>(), nullptr);
    EXPECT_FALSE(states.try_get<norvane_lib::PickedUploadFile>()->path.lock()->has_value());
    EXPECT_TRUE(states.try_get<norvane_lib::PickedUploadFiles>()->paths.lock()->empty());
    auto* detection = states.try_get<norvane_lib::CallDetectionState>();
    // This flag is reached through a shared pointer, because setup shares it with a loop; the
    // flags further down are held directly in their state object.
    EXPECT_FALSE(detection->call_detection_active->load());
    EXPECT_FALSE(detection->recording_watch_active->load());
    EXPECT_FALSE(states.try_get<norvane_lib::UpdatePendingFlag>()->value.load());
    EXPECT_FALSE(states.try_get<norvane_lib::TrayPolicyFlag>()->value.load());

    // A second registration of a type keeps the first object.
    auto* first = states.try_get<norvane_lib::TrayPolicyFlag>();
    // manage reports false for a type that is already present. The pointer comparison on the next
    // line then shows that the object was not swapped, so pointers obtained earlier stay valid.
    EXPECT_FALSE(states.manage(std::make_shared<norvane_lib::TrayPolicyFlag>()));
    EXPECT_EQ(states.try_get<norvane_lib::TrayPolicyFlag>(), first);
}

TEST(Startup, SetupRunsBeforeTheReadyEventAndLeavesMainAsBuilt) {
    Started started;
    EXPECT_EQ(started.run_result, 0);
    // Exactly one event is expected, so on this host the loop ends by itself after Ready and the
    // constructor of Started can return.
    EXPECT_EQ(started.run_events, std::vector<RunEvent::Kind>{RunEvent::Kind::Ready});
    auto* main = started.app->headless_window("main");
    EXPECT_TRUE(main->visible);
    EXPECT_TRUE(main->focused);
    EXPECT_FALSE(started.app->headless_window("overlay")->visible);
    // The tray entry is the only call recorded. Main is visible and focused although no show or
    // set_focus appears here, so both come from its window definition and not from a request made
    // by setup.
    EXPECT_EQ(
        started.app->calls(),
        (std::vector<Call>{{"app", "add_tray",
                            "norvane-tray Norvane "
                            "open-app:Open Norvane|-|quit:Close|quit-completely:Quit Norvane"}}))
        << "no window request without a relaunch marker";
    EXPECT_TRUE(started.app->events().empty());
    EXPECT_FALSE(started.app->states().try_get<norvane_lib::TrayPolicyFlag>()->value.load());
    EXPECT_FALSE(started.app->fatal_error().has_value());
}

TEST(Startup, WithoutAMainWindowStartUpEndsWithTheSetupError) {
    // With main left out of the definitions the build still succeeds, and the failure comes from
    // setup inside run. That is why the app exists here and can be asked for its fatal error.
    Started started({{"overlay", false, false}, {"recordbar", false, false}});
    EXPECT_EQ(started.run_result, norvane_lib::kFatalExitCode);
    ASSERT_TRUE(started.app->fatal_error().has_value());
    // The fatal error is searched for the message because the host may wrap it in more text; the
    // direct call of setup_app below must give exactly that message.
    EXPECT_NE(started.app->fatal_error()->find("Window 'main' not found"), std::string::npos);
    EXPECT_TRUE(started.run_events.empty()) << "the loop never became ready";

    // Setup is called a second time on the same app, to see its own result without the run loop
    // around it.
    auto direct = norvane_lib::setup_app(*started.app);
    ASSERT_FALSE(direct.ok());
    EXPECT_EQ(direct.error_text(), "Window 'main' not found");
}

TEST(Startup, CommandsReachTheInstalledHandlerAndOtherNamesAreRefused) {
    // The handler's return value decides the outcome: true means it has taken the command and
    // answers through reply, false makes the host reject the call with a "not found" text.
    Started started(headless::default_window_definitions(), [](Invocation& invocation) {
        if (invocation.command != "known_command")
            return false;
        invocation.reply->resolve_json("\"from " + invocation.window_label + "\"");
        return true;
    });
    auto known = started.app->invoke("overlay", "known_command").current();
    EXPECT_EQ(known.kind, headless::Answer::Kind::Json);
    // The answer is compared as raw JSON text, so the quotes belong to the expected value.
    EXPECT_EQ(known.text, "\"from overlay\"");
    auto unknown = started.app->invoke("main", "no_such_command").current();
    EXPECT_EQ(unknown.kind, headless::Answer::Kind::Rejected);
    EXPECT_EQ(unknown.text, "Command no_such_command not found");
}

TEST(SecondInstance, HandsTheWholeArgumentListOverAndBringsMainUp) {
    Started started;
    auto* main = started.app->headless_window("main");
    // Main starts visible and focused, so its state is reversed first; otherwise the checks at the
    // end would hold without the handler doing anything.
    main->visible = false;
    main->focused = false;
    main->minimized = true;
    started.app->states().try_get<norvane_lib::TrayPolicyFlag>()->value = true;
    // Start-up has already recorded the tray call. Its count is kept so that only the calls made
    // by the second instance are compared.
    const auto before = started.app->calls().size();

    const std::vector<std::string> args{"/opt/norvane/norvane-desktop",
                                        "norvanedesktop://open?note=1", "--x"};
    started.app->fire_second_instance(args, "/home/someone");

    EXPECT_EQ(started.app->deep_link_args(), (std::vector<std::vector<std::string>>{args}));
    auto calls = started.app->calls();
    calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(before));
    // The arguments are handed over first, and the record holds their number, 3, with the program
    // path included. The window is then shown, unminimized and focused, and the event goes out
    // last, when main is already up.
    EXPECT_EQ(calls, (std::vector<Call>{{"app", "deep_link.handle_cli_args", "3"},
                                        {"main", "show", ""},
                                        {"main", "unminimize", ""},
                                        {"main", "set_focus", ""},
                                        {"app", "emit", "main-window-shown"}}));
    EXPECT_TRUE(main->visible && main->focused && !main->minimized);
    EXPECT_EQ(started.app->events(), (std::vector<EmittedEvent>{{"main-window-shown", "null"}}));
    // The flag was set to true above, so bringing main up must also have cleared it.
    EXPECT_FALSE(started.app->states().try_get<norvane_lib::TrayPolicyFlag>()->value.load());
}

TEST(SecondInstance, FailedWindowRequestsDoNotStopTheOthers) {
    Started started;
    auto* main = started.app->headless_window("main");
    // Two of the three window requests now return an error. The handler has to carry on past each,
    // since focus and the event come after them.
    main->fail("show", "no display");
    main->fail("unminimize", "no display");
    started.app->fire_second_instance({"/opt/norvane/norvane-desktop"}, "/");
    EXPECT_EQ(started.app->calls().back(), (Call{"app", "emit", "main-window-shown"}));
    EXPECT_TRUE(main->focused);
    EXPECT_EQ(started.app->events().size(), 1u);
}

TEST(SecondInstance, WithoutMainOnlyTheFlagIsCleared) {
    // Setup fails without main, but the state objects were registered before the build and the
    // second-instance callback still runs, so the flag can be set and cleared here.
    Started started({{"overlay", false, false}, {"recordbar", false, false}});
    started.app->states().try_get<norvane_lib::TrayPolicyFlag>()->value = true;
    started.app->fire_second_instance({"/opt/norvane/norvane-desktop"}, "/");
    EXPECT_FALSE(started.app->states().try_get<norvane_lib::TrayPolicyFlag>()->value.load());
    EXPECT_TRUE(started.app->events().empty());
}

TEST(Run, StartsWithTheRealConfigurationAndDispatcher) {
    HeadlessBuilder builder;
    // No Started here: run registers, builds and loops on the bare builder itself, and the app is
    // fetched from the builder afterwards.
    EXPECT_EQ(norvane_lib::run(builder), 0);
    HeadlessApp* app = builder.app();
    ASSERT_NE(app, nullptr);
    EXPECT_FALSE(app->fatal_error().has_value());

    // The three windows of the configuration, as it defines them.
    auto* main = app->headless_window("main");
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(main->visible && main->focused);
    for (const char* floating : {"overlay", "recordbar"}) {
        ASSERT_NE(app->headless_window(floating), nullptr) << floating;
        EXPECT_FALSE(app->headless_window(floating)->visible) << floating;
    }
    EXPECT_EQ(std::get<AutostartFacility>(app->facilities()[3]).entry_name, kIdentifier);

    // The dispatcher is the command handler, and the flag it stores is the very object that
    // setup handed to the mic-activity loop.
    auto* detection = app->states().try_get<norvane_lib::CallDetectionState>();
    // The shared pointer is copied before the command runs. If the command put a new flag in place
    // instead of storing into this one, loop_view would stay false and the check below would fail.
    std::shared_ptr<std::atomic<bool>> loop_view = detection->call_detection_active;
    auto answer = app->invoke("main", "set_call_detection_active", nlohmann::json{{"active", true}})
                      .current();
    EXPECT_EQ(answer.kind, headless::Answer::Kind::Json);
    EXPECT_EQ(answer.text, "null");
    EXPECT_TRUE(loop_view->load());
    EXPECT_EQ(app->invoke("main", "Open_url").current().text, "Command Open_url not found");
}

TEST(Run, AFailedBuildEndsStartUpWithExitCode101) {
    HeadlessBuilder builder;
    builder.fail_build("failed to create window main");
    // Capturing has to begin before run, because the message is written during the call.
    testing::internal::CaptureStderr();
    EXPECT_EQ(norvane_lib::run(builder), norvane_lib::kFatalExitCode);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("failed to create window main"), std::string::npos) << err;
    // A failed build leaves no app behind, so callers must test this pointer before using it.
    EXPECT_EQ(builder.app(), nullptr);
}
