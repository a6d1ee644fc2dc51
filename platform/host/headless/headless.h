// headless: the host in memory, for unit tests of the shell. Records every window request,
// every emitted event and every facility; lets the test fire window, run and second-launch
// events, invoke commands as a page would, fail any window request, and step the loop.
// It draws nothing and loads no page; the test thread plays the main thread.
#pragma once

#include "app_config/permissions/authority.h"
#include "platform/host/builder.h"
#include "platform/host/headless/tray.h"
#include "platform/host/plugin_commands.h"
#include "platform/host/window.h"
#include "platform/system/sim/sim_system.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::host::headless {

class HeadlessApp;

// One recorded request: the window's label (or "app"), the operation, its arguments as text.
struct Call {
    std::string target;
    std::string op;
    std::string args;
    bool operator==(const Call&) const = default;
};

struct EmittedEvent {
    std::string name;
    std::string payload;
    bool operator==(const EmittedEvent&) const = default;
};

struct WindowDefinition {
    std::string label;
    bool visible = true;
    bool focused = false;
};

class HeadlessWindow : public Window {
  public:
    HeadlessWindow(HeadlessApp& app, WindowDefinition definition);

    const std::string& label() const override { return label_; }
    App& app() override;
    support::Result<bool> is_visible() override;
    support::Result<bool> is_focused() override;
    support::Result<bool> is_minimized() override;
    support::Result<bool> is_maximized() override;
    support::Result<bool> is_fullscreen() override;
    support::Result<void> show() override;
    support::Result<void> hide() override;
    support::Result<void> set_focus() override;
    support::Result<void> minimize() override;
    support::Result<void> unminimize() override;
    support::Result<void> maximize() override;
    support::Result<void> set_fullscreen(bool fullscreen) override;
    support::Result<void> close() override;
    support::Result<double> scale_factor() override;
    support::Result<PhysicalPosition> outer_position() override;
    support::Result<PhysicalSize> outer_size() override;
    support::Result<std::vector<Monitor>> available_monitors() override;
    support::Result<void> set_position(double x, double y) override;
    support::Result<void> set_size(double width, double height) override;
    support::Result<void> set_min_size(double width, double height) override;
    support::Result<std::string> title() override;
    support::Result<WindowTraits> traits() override;
    support::Result<void> unmaximize() override;
    support::Result<void> set_always_on_top(bool on_top) override;
    support::Result<PhysicalPosition> inner_position() override;
    support::Result<PhysicalSize> inner_size() override;
    support::Result<void> start_dragging() override;
    support::Result<Theme> theme() override;
    support::Result<void> set_theme(std::optional<Theme> theme) override;
    support::Result<PhysicalPosition> webview_position() override;
    support::Result<PhysicalSize> webview_size() override;
    support::Result<void> set_webview_zoom(double factor) override;
    support::Result<void> toggle_devtools() override;

    bool destroyed = false; // closed without prevention: no longer found by its label
    // The window's state, set freely by tests (position and size in physical pixels).
    bool visible = false;
    bool focused = false;
    bool minimized = false;
    bool maximized = false;
    bool fullscreen = false;
    double scale = 1.0;
    PhysicalPosition position;
    PhysicalSize size{1120, 760};
    std::optional<std::pair<double, double>> min_size;
    std::vector<Monitor> monitors{
        Monitor{{0, 0}, {1920, 1040}, 1.0, "Virtual-1", {0, 0}, {1920, 1080}, true}};
    std::string window_title = "Norvane";
    WindowTraits window_traits;
    Theme window_theme = Theme::Light;
    double zoom = 1.0;
    bool devtools_open = false;

    // The next `times` requests of operation op (its method name, e.g. "hide") fail with text.
    void fail(const std::string& op, std::string text, int times = 1'000'000);
    // Runs inside every request, after it was recorded and before it takes effect: test code
    // that must happen in the middle of an operation (e.g. a second close).
    std::function<void(const std::string& op)> during_request;

  private:
    support::Result<void> record(const std::string& op, std::string args = {});

    HeadlessApp& app_;
    std::string label_;
    std::map<std::string, std::pair<std::string, int>> failures_;
};

// A runtime whose tasks wait until the test runs them, in the order the test chooses;
// blocking jobs run at once on the calling thread.
class ManualRuntime : public TaskRuntime {
  public:
    void spawn(std::function<void()> task) override;
    void spawn_blocking(std::function<void()> job) override { job(); }

    std::size_t pending() const;
    // Runs the task at this index of the queue (0: the oldest); false when there is none.
    bool run(std::size_t index = 0);
    void run_all();

  private:
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
};

// The answer a page received for one invocation.
struct Answer {
    enum class Kind { Pending, Json, Bytes, Rejected };
    Kind kind = Kind::Pending;
    std::string text; // the JSON text, or the rejection's text
    Bytes bytes;
};

class PendingAnswer {
  public:
    bool handled = false;
    // Waits for the answer of a task; Pending after the limit.
    Answer wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    Answer current() const;

  private:
    friend class HeadlessApp;
    struct Slot;
    std::shared_ptr<Slot> slot_;
};

class HeadlessApp : public Application {
  public:
    // Every key the authority grants gets a body that records the call (target: the calling
    // window's label, op: the key, args: the arguments' JSON text) and answers null, unless
    // `bodies` holds one of its own.
    HeadlessApp(std::shared_ptr<StateRegistry> states, std::vector<Facility> facilities,
                SetupStep setup, std::vector<WindowEventHandler> window_listeners,
                CommandHandler handler, const std::vector<WindowDefinition>& windows,
                app_config::RuntimeAuthority authority = {}, PluginCommands bodies = {});
    ~HeadlessApp() override;

    StateRegistry& states() override { return *states_; }
    TaskRuntime& runtime() override;
    void emit(std::string_view event, std::string json_payload) override;
    Window* window(std::string_view label) override { return headless_window(label); }
    std::optional<std::filesystem::path> app_data_dir() override;
    void exit(int code) override;
    void restart() override;
    DeepLink* deep_link() override;
    // A launch-at-login flag in memory when the facility is registered; tests set its failures.
    platform::system::sim::SimAutostart* autostart() override { return autostart_.get(); }
    support::Result<Tray*> add_tray(TrayDefinition definition) override;
    Tray* tray(std::string_view id) override { return headless_tray(id); }

    // Runs setup, then hands the ready event to the handler, and returns: the test steps the
    // loop from here. A failed setup records the fatal error and answers 101.
    int run(RunEventHandler handler) override;

    // --- driving the loop
    // Runs everything queued for the main thread (queued closes, exits), until none is left.
    void pump();
    // Fires a close request on the window, as the user's close does; answers whether the
    // close was prevented. A close that is not prevented removes the window.
    bool fire_close_requested(const std::string& label);
    // Tells every window's listeners that the monitors changed.
    void fire_monitors_changed();
    // Fires an exit request; answers whether it was prevented.
    bool fire_exit_requested(std::optional<int> code);
    void fire_second_instance(std::vector<std::string> args, std::string cwd);
    // A click on a menu item of the tray with this id, with any item id (false: no such tray).
    bool fire_tray_click(const std::string& tray_id, const std::string& item_id);
    // Invokes a command from the window with this label, as its page would; `local` false
    // plays a page that is not ours (another origin shown in the window).
    PendingAnswer invoke(const std::string& label, const std::string& command,
                         std::variant<nlohmann::json, Bytes> args = nlohmann::json::object(),
                         bool local = true);
    // Messages sent on the channel that the page made with this id.
    std::vector<std::string> channel_messages(const std::string& label, std::uint64_t id) const;

    // --- what tests set
    HeadlessWindow* headless_window(std::string_view label);
    HeadlessTray* headless_tray(std::string_view id);
    // The next tray creations fail with this text (none: they succeed again).
    void fail_tray_creation(std::optional<std::string> text) { tray_failure_ = std::move(text); }
    // The labels of the windows that exist, in the order they were made.
    std::vector<std::string> window_labels() const;
    // A window made at run time, as a page's request makes one.
    HeadlessWindow& add_window(WindowDefinition definition);
    void use_manual_runtime();
    ManualRuntime* manual_runtime() { return manual_runtime_; }
    void set_app_data_dir(std::optional<std::filesystem::path> dir);
    // The next emits fail (they are still recorded as not delivered).
    void fail_emits(bool fail) { fail_emits_ = fail; }

    // --- what tests read
    std::vector<Call> calls() const;
    std::vector<EmittedEvent> events() const;
    const std::vector<Facility>& facilities() const { return facilities_; }
    std::optional<int> exit_code() const { return exit_code_; }
    int restarts() const { return restarts_; }
    std::optional<std::string> fatal_error() const { return fatal_error_; }
    const std::vector<std::vector<std::string>>& deep_link_args() const { return deep_link_args_; }

    void record(Call call);
    // Queues a close request of the window for a later turn of the loop.
    void queue_close(const std::string& label);

  private:
    class RecordingDeepLink;
    void post(std::function<void()> work);
    void exit_now(int code);

    std::shared_ptr<StateRegistry> states_;
    std::vector<Facility> facilities_;
    SetupStep setup_;
    std::vector<WindowEventHandler> window_listeners_;
    CommandHandler command_handler_;
    app_config::RuntimeAuthority authority_;
    PluginCommands plugin_bodies_;
    RunEventHandler run_handler_;
    std::vector<std::unique_ptr<HeadlessWindow>> windows_; // a closed window stays, unreachable
    std::vector<std::unique_ptr<HeadlessTray>> trays_;
    std::optional<std::string> tray_failure_;

    std::unique_ptr<TaskRuntime> pool_;
    std::unique_ptr<ManualRuntime> manual_owner_;
    ManualRuntime* manual_runtime_ = nullptr;
    std::unique_ptr<RecordingDeepLink> deep_link_;
    std::unique_ptr<platform::system::sim::SimAutostart> autostart_;
    std::vector<std::vector<std::string>> deep_link_args_;

    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::vector<EmittedEvent> events_;
    std::deque<std::function<void()>> main_queue_;
    std::map<std::pair<std::string, std::uint64_t>, std::vector<std::string>> channels_;
    std::optional<std::filesystem::path> app_data_dir_;
    bool fail_emits_ = false;
    std::optional<int> exit_code_;
    int restarts_ = 0;
    std::optional<std::string> fatal_error_;
};

class HeadlessBuilder : public Builder {
  public:
    void add_facility(Facility facility) override { facilities_.push_back(std::move(facility)); }
    StateRegistry& states() override { return *states_; }
    void set_setup(SetupStep setup) override { setup_ = std::move(setup); }
    void add_window_event_listener(WindowEventHandler listener) override {
        window_listeners_.push_back(std::move(listener));
    }
    void set_command_handler(CommandHandler handler) override {
        command_handler_ = std::move(handler);
    }
    // Creates one window per window definition of the configuration, and keeps its authority.
    support::Result<Application*> build(app_config::Context&& config) override;
    // The same with windows the test chooses (e.g. a configuration without "main"), and the
    // authority of this build.
    support::Result<Application*> build_with(const std::vector<WindowDefinition>& windows);
    // Bodies of host commands that a test gives in place of the recording ones.
    PluginCommands& plugin_commands() { return plugin_bodies_; }

    // A build that fails with this text, as when a window cannot be created.
    void fail_build(std::string text) { build_failure_ = std::move(text); }
    HeadlessApp* app() { return app_.get(); }
    const std::vector<Facility>& facilities() const { return facilities_; }

  private:
    std::shared_ptr<StateRegistry> states_ = std::make_shared<StateRegistry>();
    std::vector<Facility> facilities_;
    SetupStep setup_;
    std::vector<WindowEventHandler> window_listeners_;
    CommandHandler command_handler_;
    std::optional<app_config::RuntimeAuthority> authority_;
    PluginCommands plugin_bodies_;
    std::optional<std::string> build_failure_;
    std::unique_ptr<HeadlessApp> app_;
};

// The three windows as the configuration defines them: "main" shown and focused, the two
// floating windows hidden.
std::vector<WindowDefinition> default_window_definitions();

} // namespace platform::host::headless
