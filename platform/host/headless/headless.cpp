/*
 * Plays the desktop host in memory: each window request goes through one recording step that logs
 * it, runs the test's hook and applies any planned failure before window fields change. Closes and
 * exits requested by the shell only queue work, and their events fire when the test calls pump().
 * Commands go the other way, from invoke() through the router to a reply that fills a slot shared
 * with the returned PendingAnswer. One mutex guards the log, the events, the queue, the channel
 * messages, the data directory and the choice of runtime. Windows, trays and listeners are used
 * without it, so they belong to the thread that steps the loop.
 */
#include "platform/host/headless/headless.h"

#include "app_config/context.h"
#include "platform/host/channel_arg.h"
#include "platform/host/pool_runtime.h"

#include <cstdio>
#include <sstream>

namespace platform::host::headless {

namespace {

// Default stream formatting keeps six significant digits and drops trailing zeros, so 100.0 is
// logged as "100", 0.5 as "0.5" and 1234567 as "1.23457e+06". Expected calls in tests must use
// this form.
std::string number_text(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

} // namespace

// ---------------------------------------------------------------- window

HeadlessWindow::HeadlessWindow(HeadlessApp& app, WindowDefinition definition)
    : visible(definition.visible), focused(definition.focused), app_(app),
      label_(std::move(definition.label)) {}

App& HeadlessWindow::app() {
    return app_;
}

// One plan is kept per operation: a second call for the same op replaces both text and count, and
// a count of 0 cancels the plan.
void HeadlessWindow::fail(const std::string& op, std::string text, int times) {
    failures_[op] = {std::move(text), times};
}

// The order matters. The call is logged first, so a failed request still shows in calls(). The
// hook runs with no lock held and may itself make requests, which re-enter this method.
support::Result<void> HeadlessWindow::record(const std::string& op, std::string args) {
    app_.record(Call{label_, op, std::move(args)});
    if (during_request)
        during_request(op);
    // Looked up only after the hook, so a failure that the hook plans for this operation already
    // hits the current request.
    auto found = failures_.find(op);
    if (found != failures_.end() && found->second.second > 0) {
        // A used-up plan stays in the map with count 0 and no longer matches. With fail("hide",
        // "x", 2) the first two hides fail and the third succeeds.
        --found->second.second;
        return support::make_error(found->second.first);
    }
    return {};
}

// Forms the whole body of a query. The expression is evaluated after record() returns, so the
// caller sees any state that the hook changed during this same request.
#define NORVANE_QUERY(op, expr)                                                                    \
    if (auto recorded = record(op); !recorded)                                                     \
        return recorded.error();                                                                   \
    return expr

support::Result<bool> HeadlessWindow::is_visible() {
    NORVANE_QUERY("is_visible", visible);
}
support::Result<bool> HeadlessWindow::is_focused() {
    NORVANE_QUERY("is_focused", focused);
}
support::Result<bool> HeadlessWindow::is_minimized() {
    NORVANE_QUERY("is_minimized", minimized);
}
support::Result<bool> HeadlessWindow::is_maximized() {
    NORVANE_QUERY("is_maximized", maximized);
}
support::Result<bool> HeadlessWindow::is_fullscreen() {
    NORVANE_QUERY("is_fullscreen", fullscreen);
}
support::Result<double> HeadlessWindow::scale_factor() {
    NORVANE_QUERY("scale_factor", scale);
}
support::Result<PhysicalPosition> HeadlessWindow::outer_position() {
    NORVANE_QUERY("outer_position", position);
}
support::Result<PhysicalSize> HeadlessWindow::outer_size() {
    NORVANE_QUERY("outer_size", size);
}
support::Result<std::vector<Monitor>> HeadlessWindow::available_monitors() {
    NORVANE_QUERY("available_monitors", monitors);
}
support::Result<std::string> HeadlessWindow::title() {
    NORVANE_QUERY("title", window_title);
}
support::Result<WindowTraits> HeadlessWindow::traits() {
    NORVANE_QUERY("traits", window_traits);
}
// No window frame is modelled: inner and outer position share one field, as do inner, outer and
// webview size. Setting one in a test moves them all.
support::Result<PhysicalPosition> HeadlessWindow::inner_position() {
    NORVANE_QUERY("inner_position", position);
}
support::Result<PhysicalSize> HeadlessWindow::inner_size() {
    NORVANE_QUERY("inner_size", size);
}
support::Result<Theme> HeadlessWindow::theme() {
    NORVANE_QUERY("theme", window_theme);
}
// The webview fills the window, so its position is a default PhysicalPosition whatever the
// window's own position is.
support::Result<PhysicalPosition> HeadlessWindow::webview_position() {
    NORVANE_QUERY("webview_position", PhysicalPosition{});
}
support::Result<PhysicalSize> HeadlessWindow::webview_size() {
    NORVANE_QUERY("webview_size", size);
}
#undef NORVANE_QUERY

// A change takes effect only when the request succeeds.
#define NORVANE_CHANGE(op, args, ...)                                                              \
    auto recorded = record(op, args);                                                              \
    if (recorded) {                                                                                \
        __VA_ARGS__;                                                                               \
    }                                                                                              \
    return recorded

support::Result<void> HeadlessWindow::show() {
    NORVANE_CHANGE("show", "", visible = true);
}
// Hiding also drops the focus, and show() does not bring it back; a test that expects focus needs
// a set_focus() after it.
support::Result<void> HeadlessWindow::hide() {
    NORVANE_CHANGE("hide", "", visible = false; focused = false);
}
// Sets the flag alone: a hidden or minimized window stays so while it reports focus.
support::Result<void> HeadlessWindow::set_focus() {
    NORVANE_CHANGE("set_focus", "", focused = true);
}
support::Result<void> HeadlessWindow::minimize() {
    NORVANE_CHANGE("minimize", "", minimized = true);
}
support::Result<void> HeadlessWindow::unminimize() {
    NORVANE_CHANGE("unminimize", "", minimized = false);
}
support::Result<void> HeadlessWindow::maximize() {
    NORVANE_CHANGE("maximize", "", maximized = true);
}
support::Result<void> HeadlessWindow::set_fullscreen(bool on) {
    NORVANE_CHANGE("set_fullscreen", on ? "true" : "false", fullscreen = on);
}
// Takes logical units and stores physical pixels, while the log keeps the logical values. At scale
// 1.5, x = 10.5 is logged as "10.5" and stored as 15, because the cast cuts 15.75 toward zero.
support::Result<void> HeadlessWindow::set_position(double x, double y) {
    // The comma inside the braces splits the macro argument, which is why the macro takes its
    // change as variable arguments and joins them again.
    NORVANE_CHANGE("set_position", number_text(x) + "," + number_text(y),
                   position = PhysicalPosition{static_cast<std::int32_t>(x * scale),
                                               static_cast<std::int32_t>(y * scale)});
}
// Scaled like the position, but into unsigned fields: width * scale and height * scale must be
// zero or more and fit 32 bits. A later change of scale does not recompute the stored pixels.
support::Result<void> HeadlessWindow::set_size(double width, double height) {
    NORVANE_CHANGE("set_size", number_text(width) + "," + number_text(height),
                   size = PhysicalSize{static_cast<std::uint32_t>(width * scale),
                                       static_cast<std::uint32_t>(height * scale)});
}
// Kept in logical units, unlike size, and only stored: neither the current size nor a later
// set_size() is raised to it.
support::Result<void> HeadlessWindow::set_min_size(double width, double height) {
    NORVANE_CHANGE("set_min_size", number_text(width) + "," + number_text(height),
                   min_size = std::make_pair(width, height));
}
support::Result<void> HeadlessWindow::unmaximize() {
    NORVANE_CHANGE("unmaximize", "", maximized = false);
}
support::Result<void> HeadlessWindow::set_always_on_top(bool on) {
    NORVANE_CHANGE("set_always_on_top", on ? "true" : "false", window_traits.always_on_top = on);
}
// Has no state to change, so a drag leaves only its log entry and the window's position stays as
// it was.
support::Result<void> HeadlessWindow::start_dragging() {
    NORVANE_CHANGE("start_dragging", "");
}
// An absent theme is logged as "none" but stored as Light, so theme() then answers Light; only the
// log tells the two apart.
support::Result<void> HeadlessWindow::set_theme(std::optional<Theme> theme) {
    NORVANE_CHANGE("set_theme",
                   !theme                  ? "none"
                   : *theme == Theme::Dark ? "dark"
                                           : "light",
                   window_theme = theme.value_or(Theme::Light));
}
support::Result<void> HeadlessWindow::set_webview_zoom(double factor) {
    NORVANE_CHANGE("set_webview_zoom", number_text(factor), zoom = factor);
}
support::Result<void> HeadlessWindow::toggle_devtools() {
    NORVANE_CHANGE("toggle_devtools", "", devtools_open = !devtools_open);
}
#undef NORVANE_CHANGE

// Success means the close was queued, not that the window is gone. It stays reachable until pump()
// runs the queued request, and a listener can still prevent it then.
support::Result<void> HeadlessWindow::close() {
    auto recorded = record("close");
    if (recorded)
        app_.queue_close(label_);
    return recorded;
}

// ---------------------------------------------------------------- manual runtime

void ManualRuntime::spawn(std::function<void()> task) {
    std::lock_guard<std::mutex> hold(mutex_);
    tasks_.push_back(std::move(task));
}

// Counts waiting tasks only; a task that is running has already left the queue.
std::size_t ManualRuntime::pending() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return tasks_.size();
}

// Later tasks move down one place after a run: with A, B, C waiting, run(1) runs B and C then has
// index 1.
bool ManualRuntime::run(std::size_t index) {
    std::function<void()> task;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (index >= tasks_.size())
            return false;
        // The task is taken out under the lock but called after its release. The mutex is not
        // recursive, so a task that spawns another would otherwise deadlock.
        task = std::move(tasks_[index]);
        tasks_.erase(tasks_.begin() + static_cast<std::ptrdiff_t>(index));
    }
    task();
    return true;
}

// Takes the oldest task until the queue is empty, including tasks spawned along the way, so a task
// that respawns itself without end keeps this from returning.
void ManualRuntime::run_all() {
    while (run(0)) {
    }
}

// ---------------------------------------------------------------- answers

struct PendingAnswer::Slot {
    // Guards the answer, which a reply may write from a task's thread while the test waits. The
    // reply and the PendingAnswer both own the slot, so a late reply still has a place to write
    // to.
    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    Answer answer;
};

// Needs a slot, which invoke() provides. The predicate returns at once for an answer that came
// before the wait and ignores spurious wakeups; at the limit the copy returned still has kind
// Pending.
Answer PendingAnswer::wait(std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> hold(slot_->mutex);
    slot_->arrived.wait_for(hold, limit,
                            [this] { return slot_->answer.kind != Answer::Kind::Pending; });
    return slot_->answer;
}

Answer PendingAnswer::current() const {
    std::lock_guard<std::mutex> hold(slot_->mutex);
    return slot_->answer;
}

namespace {

// Turns each of the three ways to reply into an Answer and hands it to one function. It does not
// itself limit the number of replies; the function that invoke() passes in does that.
class SlotReply : public Reply {
  public:
    explicit SlotReply(std::function<void(Answer)> settle) : settle_(std::move(settle)) {}
    void resolve_json(std::string json_text) override {
        settle_(Answer{Answer::Kind::Json, std::move(json_text), {}});
    }
    void resolve_bytes(Bytes bytes) override {
        settle_(Answer{Answer::Kind::Bytes, {}, std::move(bytes)});
    }
    // The rejection shares the text field with JSON answers, so readers must check the kind before
    // they use the text.
    void reject(std::string text) override {
        settle_(Answer{Answer::Kind::Rejected, std::move(text), {}});
    }

  private:
    std::function<void(Answer)> settle_;
};

// Forwards each message to a sink, which for invoke() appends to the list of one window and
// channel id.
class RecordingChannel : public Channel {
  public:
    explicit RecordingChannel(std::function<void(std::string)> sink) : sink_(std::move(sink)) {}
    void send(std::string json_text) override { sink_(std::move(json_text)); }

  private:
    std::function<void(std::string)> sink_;
};

} // namespace

// ---------------------------------------------------------------- app

class HeadlessApp::RecordingDeepLink : public DeepLink {
  public:
    explicit RecordingDeepLink(HeadlessApp& app) : app_(app) {}
    // The log holds only the number of arguments, "2" for two of them; the arguments themselves
    // are kept per call for deep_link_args().
    void handle_cli_args(const std::vector<std::string>& args) override {
        app_.record(Call{"app", "deep_link.handle_cli_args", std::to_string(args.size())});
        app_.deep_link_args_.push_back(args);
    }

  private:
    HeadlessApp& app_;
};

HeadlessApp::HeadlessApp(std::shared_ptr<StateRegistry> states, std::vector<Facility> facilities,
                         SetupStep setup, std::vector<WindowEventHandler> window_listeners,
                         CommandHandler handler, const std::vector<WindowDefinition>& windows,
                         app_config::RuntimeAuthority authority, PluginCommands bodies)
    : states_(std::move(states)), facilities_(std::move(facilities)), setup_(std::move(setup)),
      window_listeners_(std::move(window_listeners)), command_handler_(std::move(handler)),
      authority_(std::move(authority)), plugin_bodies_(std::move(bodies)) {
    // Reads the member, since the parameter has been moved from by now. Each body keeps its own
    // copy of the key because it outlives the loop, and a pointer to this app, which owns it.
    for (const auto& [key, grants] : authority_.grants().allowed_commands)
        plugin_bodies_.add(key, [this, key = key](PluginCall& call) {
            record(Call{call.window.label(), key, call.args.dump()});
            call.reply->resolve_json("null");
        });
    for (const auto& definition : windows)
        windows_.push_back(std::make_unique<HeadlessWindow>(*this, definition));
    // The deep link and autostart objects exist only when their facility is registered; otherwise
    // deep_link() and autostart() answer null.
    for (const auto& facility : facilities_)
        if (std::holds_alternative<DeepLinkFacility>(facility))
            deep_link_ = std::make_unique<RecordingDeepLink>(*this);
        else if (std::holds_alternative<AutostartFacility>(facility))
            autostart_ = std::make_unique<platform::system::sim::SimAutostart>();
}

// Defined here because the header only declares RecordingDeepLink, and the unique_ptr that holds
// it needs the complete type to delete it.
HeadlessApp::~HeadlessApp() = default;

// The manual runtime wins once it is chosen. The pool is made on first use, so a test that
// switches before then never creates it.
TaskRuntime& HeadlessApp::runtime() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (manual_runtime_ != nullptr)
        return *manual_runtime_;
    if (!pool_)
        pool_ = std::make_unique<PoolRuntime>(2);
    return *pool_;
}

// A pool that was already made stays alive, so references to it remain valid. A second call
// replaces the manual runtime, drops its waiting tasks and makes earlier pointers to it stale.
void HeadlessApp::use_manual_runtime() {
    std::lock_guard<std::mutex> hold(mutex_);
    manual_owner_ = std::make_unique<ManualRuntime>();
    manual_runtime_ = manual_owner_.get();
}

void HeadlessApp::emit(std::string_view event, std::string json_payload) {
    std::lock_guard<std::mutex> hold(mutex_);
    // Appended directly because record() would lock the same mutex again. The entry is made even
    // when emits fail, and it names the event without its payload.
    calls_.push_back(Call{"app", "emit", std::string(event)});
    if (!fail_emits_)
        events_.push_back(EmittedEvent{std::string(event), std::move(json_payload)});
}

std::optional<std::filesystem::path> HeadlessApp::app_data_dir() {
    std::lock_guard<std::mutex> hold(mutex_);
    return app_data_dir_;
}

void HeadlessApp::set_app_data_dir(std::optional<std::filesystem::path> dir) {
    std::lock_guard<std::mutex> hold(mutex_);
    app_data_dir_ = std::move(dir);
}

DeepLink* HeadlessApp::deep_link() {
    return deep_link_.get();
}

// Takes the mutex itself, so it must not be called while mutex_ is held.
void HeadlessApp::record(Call call) {
    std::lock_guard<std::mutex> hold(mutex_);
    calls_.push_back(std::move(call));
}

// Returns a copy taken under the lock, so a test can walk through it while tasks go on recording.
std::vector<Call> HeadlessApp::calls() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return calls_;
}

std::vector<EmittedEvent> HeadlessApp::events() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return events_;
}

// Skips destroyed windows, so a new window can reuse a closed one's label and be found although
// the old one comes earlier. Among live duplicates the first made wins.
HeadlessWindow* HeadlessApp::headless_window(std::string_view label) {
    for (auto& window : windows_)
        if (window->label() == label && !window->destroyed)
            return window.get();
    return nullptr;
}

// The attempt is logged before the failure check, so a refused tray still shows in calls(). The
// failure text is not used up: creations keep failing until it is cleared.
support::Result<Tray*> HeadlessApp::add_tray(TrayDefinition definition) {
    record(Call{"app", "add_tray",
                definition.id + " " + definition.tooltip + " " + menu_text(definition.menu)});
    if (tray_failure_)
        return support::make_error(*tray_failure_);
    trays_.push_back(std::make_unique<HeadlessTray>(*this, std::move(definition)));
    return static_cast<Tray*>(trays_.back().get());
}

HeadlessTray* HeadlessApp::headless_tray(std::string_view id) {
    for (auto& tray : trays_)
        if (tray->id() == id)
            return tray.get();
    return nullptr;
}

// True means only that the tray exists, even if it has no menu handler. The item id is passed on
// without a check against the menu.
bool HeadlessApp::fire_tray_click(const std::string& tray_id, const std::string& item_id) {
    HeadlessTray* target = headless_tray(tray_id);
    if (target == nullptr)
        return false;
    if (target->definition.on_menu_event)
        target->definition.on_menu_event(*this, item_id);
    return true;
}

std::vector<std::string> HeadlessApp::window_labels() const {
    std::vector<std::string> labels;
    for (const auto& window : windows_)
        if (!window->destroyed)
            labels.push_back(window->label());
    return labels;
}

// Each window has its own heap object and is not erased from the list, so the reference survives
// later additions and even the window's close.
HeadlessWindow& HeadlessApp::add_window(WindowDefinition definition) {
    windows_.push_back(std::make_unique<HeadlessWindow>(*this, std::move(definition)));
    return *windows_.back();
}

void HeadlessApp::post(std::function<void()> work) {
    std::lock_guard<std::mutex> hold(mutex_);
    main_queue_.push_back(std::move(work));
}

// Work runs outside the lock so that it can post more, and what it posts runs in this same call.
void HeadlessApp::pump() {
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            if (main_queue_.empty())
                return;
            work = std::move(main_queue_.front());
            main_queue_.pop_front();
        }
        work();
    }
}

// Keeps the label, not the window, and looks it up when the work runs. After two close() calls and
// one pump(), an unprevented first close destroys the window and the second finds nothing, so the
// listeners run once.
void HeadlessApp::queue_close(const std::string& label) {
    post([this, label] { fire_close_requested(label); });
}

// False covers two cases: the window was closed now, or there was no live window with this label.
bool HeadlessApp::fire_close_requested(const std::string& label) {
    HeadlessWindow* target = headless_window(label);
    if (target == nullptr)
        return false;
    WindowEvent event{WindowEvent::Kind::CloseRequested, false};
    // Each listener is called even after an earlier one has prevented the close; the flag is read
    // once all have run.
    for (auto& listener : window_listeners_)
        listener(*target, event);
    if (!event.close_prevented) {
        record(Call{label, "destroyed", ""});
        target->destroyed = true;
    }
    return event.close_prevented;
}

// Destroyed is checked as each window's turn comes, so a window closed by a listener earlier in
// the round gets no event.
void HeadlessApp::fire_monitors_changed() {
    for (auto& window : windows_) {
        if (window->destroyed)
            continue;
        WindowEvent event{WindowEvent::Kind::MonitorsChanged, false};
        for (auto& listener : window_listeners_)
            listener(*window, event);
    }
}

// Works in two steps: the handler may prevent the request, and only then does Exit follow. A
// prevented exit leaves exit_code() as it was. With no handler nothing can prevent it, and an
// absent code is stored as 0.
bool HeadlessApp::fire_exit_requested(std::optional<int> code) {
    RunEvent event{RunEvent::Kind::ExitRequested, code};
    if (run_handler_)
        run_handler_(*this, event);
    if (event.exit_prevented)
        return true;
    RunEvent exit_event{RunEvent::Kind::Exit, code};
    if (run_handler_)
        run_handler_(*this, exit_event);
    exit_code_ = code.value_or(0);
    return false;
}

// The handler sees nothing until pump() runs, and exit_code() does not change before then.
void HeadlessApp::exit(int code) {
    // Queued before it is recorded: a test that sees the call from another thread and then
    // runs the main queue finds the exit there.
    post([this, code] { fire_exit_requested(code); });
    record(Call{"app", "exit", std::to_string(code)});
}

// Unlike exit(), this asks the handler at once, on the calling thread. An accepted restart is only
// counted: no Exit event follows and exit_code() is untouched.
void HeadlessApp::restart() {
    record(Call{"app", "restart", ""});
    RunEvent request{RunEvent::Kind::ExitRequested, 0};
    request.restart = true;
    if (run_handler_)
        run_handler_(*this, request);
    if (!request.exit_prevented)
        ++restarts_;
}

// Arguments are passed on without being moved, since more than one registered facility may receive
// them.
void HeadlessApp::fire_second_instance(std::vector<std::string> args, std::string cwd) {
    for (const auto& facility : facilities_)
        if (const auto* guard = std::get_if<SingleInstanceFacility>(&facility);
            guard && guard->on_second_instance)
            guard->on_second_instance(*this, args, cwd);
}

int HeadlessApp::run(RunEventHandler handler) {
    // Stored before setup runs, so a restart requested during setup already reaches the handler.
    run_handler_ = std::move(handler);
    if (setup_) {
        auto outcome = setup_(*this);
        if (!outcome) {
            // The same text is kept for fatal_error() and printed. The early return means that the
            // handler gets no Ready event after a failed setup.
            fatal_error_ = setup_failure_text(outcome.error_text());
            std::fprintf(stderr, "[norvane] %s\n", fatal_error_->c_str());
            return 101;
        }
    }
    RunEvent ready{RunEvent::Kind::Ready, std::nullopt};
    if (run_handler_)
        run_handler_(*this, ready);
    return 0;
}

// Returns as soon as routing does. A command that answers from a task leaves the answer Pending
// until that task runs, so tests use wait(), or step the manual runtime and read current().
PendingAnswer HeadlessApp::invoke(const std::string& label, const std::string& command,
                                  std::variant<nlohmann::json, Bytes> args, bool local) {
    PendingAnswer pending;
    pending.slot_ = std::make_shared<PendingAnswer::Slot>();
    auto slot = pending.slot_;
    Invocation invocation;
    invocation.command = command;
    invocation.args = std::move(args);
    invocation.window_label = label;
    invocation.from_local_page = true; // the calls of the application's own pages
    invocation.app = this;
    // The first reply wins: a reject after a JSON answer is dropped without waking anyone. The
    // inner block releases the lock before the notify, so a woken waiter can take it straight
    // away.
    invocation.reply = std::make_shared<SlotReply>([slot](Answer answer) {
        {
            std::lock_guard<std::mutex> hold(slot->mutex);
            if (slot->answer.kind != Answer::Kind::Pending)
                return; // a reply answers once
            slot->answer = std::move(answer);
        }
        slot->arrived.notify_all();
    });
    // Messages are filed under label and id together, so id 7 in "main" and id 7 in "overlay" stay
    // apart. A value that holds no channel id gives null. The channels point back to this app and
    // must not outlive it.
    invocation.resolve_channel = [this, label](const nlohmann::json& value) -> ChannelPtr {
        auto id = channel_id_of(value);
        if (!id)
            return nullptr;
        return std::make_shared<RecordingChannel>(
            [this, key = std::make_pair(label, *id)](std::string message) {
                // A command may send from a task's thread, so the shared map is locked for each
                // message.
                std::lock_guard<std::mutex> hold(mutex_);
                channels_[key].push_back(std::move(message));
            });
    };
    // A reference of its own, so the rejection below works whatever routing does with the
    // invocation's reply.
    auto reply = invocation.reply;
    // The caller's window is null when the label is unknown or its window is closed. The local
    // flag travels in the Caller.
    pending.handled = route_invocation(authority_, plugin_bodies_, command_handler_,
                                       Caller{headless_window(label), local}, invocation);
    if (!pending.handled)
        reply->reject("Command " + command + " not found");
    return pending;
}

std::vector<std::string> HeadlessApp::channel_messages(const std::string& label,
                                                       std::uint64_t id) const {
    std::lock_guard<std::mutex> hold(mutex_);
    // Uses find because indexing would add an entry and is not possible on a const map; a channel
    // without messages gives an empty list.
    auto found = channels_.find({label, id});
    return found == channels_.end() ? std::vector<std::string>{} : found->second;
}

// ---------------------------------------------------------------- builder

std::vector<WindowDefinition> default_window_definitions() {
    // The two flags are visible and focused, in that order.
    return {{"main", true, true}, {"overlay", false, false}, {"recordbar", false, false}};
}

// Takes the authority out first and then reads the settings, which the move leaves alone. Windows
// not marked for creation are skipped, and focus counts only for a visible one: visible false with
// focus true gives an unfocused window.
support::Result<Application*> HeadlessBuilder::build(app_config::Context&& config) {
    authority_.emplace(std::move(config.authority));
    std::vector<WindowDefinition> windows;
    for (const auto& window : config.settings.app.windows)
        if (window.create)
            windows.push_back(
                WindowDefinition{window.label, window.visible, window.visible && window.focus});
    return build_with(windows);
}

support::Result<Application*>
HeadlessBuilder::build_with(const std::vector<WindowDefinition>& windows) {
    // Checked before anything is moved, so a refused build leaves the listeners, setup and
    // facilities in the builder.
    if (build_failure_)
        return support::make_error(*build_failure_);
    // An authority set by build() is kept; a direct call makes its own, and an error there returns
    // before an app exists.
    if (!authority_) {
        auto authority = app_config::build_runtime_authority();
        if (!authority.ok())
            return authority.error();
        authority_.emplace(std::move(*authority));
    }
    // The registry is shared, so states() on builder and app reach the same objects. The other
    // parts are moved into the app, so they have to be set again before another build.
    app_ = std::make_unique<HeadlessApp>(
        states_, std::move(facilities_), std::move(setup_), std::move(window_listeners_),
        std::move(command_handler_), windows, std::move(*authority_), std::move(plugin_bodies_));
    // Copied back after the move above, so that facilities() on the builder still lists what was
    // registered.
    facilities_ = app_->facilities();
    // The builder keeps ownership; the pointer is valid only while the builder lives and does not
    // build again.
    return static_cast<Application*>(app_.get());
}

} // namespace platform::host::headless
