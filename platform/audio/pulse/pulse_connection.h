// pulse: one connection to the PulseAudio server (a threaded main loop and a context),
// made on first use and made again after the server went away. Queries wait with a time
// limit; nothing of the caller's ever runs on the main-loop thread: its callbacks only record
// results, set events and queue notifications for a dispatch thread of our own.
#pragma once

#include "platform/audio/audio_api.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <pulse/pulseaudio.h>
#include <string>
#include <thread>
#include <vector>

namespace platform::audio::pulse {

inline constexpr auto kQueryLimit = std::chrono::seconds(3);

// Holds the main-loop lock (a leaf: no lock of ours is taken while it is held, except the
// connection's wait mutex and event mutexes).
class MainLoopLock {
  public:
    explicit MainLoopLock(pa_threaded_mainloop* loop) : loop_(loop) {
        pa_threaded_mainloop_lock(loop_);
    }
    ~MainLoopLock() { pa_threaded_mainloop_unlock(loop_); }
    MainLoopLock(const MainLoopLock&) = delete;
    MainLoopLock& operator=(const MainLoopLock&) = delete;

  private:
    pa_threaded_mainloop* loop_;
};

// What a server's source or sink tells about itself.
struct DeviceInfo {
    std::string name;
    std::string description;
    bool has_description = false;
    pa_sample_spec sample_spec{};
    std::string monitor_source; // sinks only
    bool is_monitor = false;    // sources only
};

class PulseConnection : public std::enable_shared_from_this<PulseConnection> {
  public:
    explicit PulseConnection(std::string client_name);
    ~PulseConnection();

    // Connects (again) when needed; false when the server cannot be reached in time.
    bool ensure_ready();
    bool is_ready();

    pa_threaded_mainloop* loop() const { return loop_; }
    // The current context (main-loop lock held by the caller); null before the first connect.
    pa_context* context() const { return context_; }

    // Synchronous queries (never from the main-loop thread). Nothing on failure or timeout.
    struct ServerDefaults {
        std::string sink;
        std::string source;
    };
    std::optional<ServerDefaults> server_defaults();
    std::optional<DeviceInfo> source_info(const std::string& name);
    std::optional<DeviceInfo> sink_info(const std::string& name);

    // Waits until done() holds, the context failed, or the limit passed. done() is evaluated
    // under the wait mutex, which callbacks take to record their results.
    template <class Done> bool wait_until(Done done, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> hold(wait_mutex_);
        wait_cv_.wait_for(hold, limit, [&] { return done() || context_lost_; });
        return done();
    }
    std::mutex& wait_mutex() { return wait_mutex_; }
    void notify_waiters();

    // Issues operations under the main-loop lock (issue(context) answers them; a null one
    // means it could not start) and waits until done() holds or the query limit passed, so
    // that several queries cost one round trip. An operation still pending then is cancelled
    // under the lock, so its callback can no longer run on what the caller is about to free.
    // False when not connected or an operation did not start.
    template <class Issue, class Done> bool run_operations(Issue issue, Done done) {
        if (!ensure_ready())
            return false;
        std::vector<pa_operation*> operations;
        bool started = true;
        {
            MainLoopLock hold(loop_);
            operations = issue(context_);
            for (pa_operation* operation : operations)
                started = started && operation != nullptr;
        }
        if (started)
            wait_until(done, kQueryLimit);
        MainLoopLock hold(loop_);
        for (pa_operation* operation : operations) {
            if (!operation)
                continue;
            if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
                pa_operation_cancel(operation);
            pa_operation_unref(operation);
        }
        return started;
    }
    template <class Issue, class Done> bool run_operation(Issue issue, Done done) {
        return run_operations(
            [&](pa_context* context) { return std::vector<pa_operation*>{issue(context)}; }, done);
    }

    // Device notifications (a new default, a source that came or went): clients are called on
    // the dispatch thread.
    bool add_notification_client(std::shared_ptr<NotificationClient> client);

  private:
    static void on_context_state(pa_context* context, void* self);
    static void on_subscription(pa_context* context, pa_subscription_event_type_t type,
                                std::uint32_t index, void* self);
    static void on_defaults_for_notice(pa_context* context, const pa_server_info* info, void* self);
    static void on_known_source(pa_context* context, const pa_source_info* info, int eol,
                                void* self);
    static void on_new_source(pa_context* context, const pa_source_info* info, int eol, void* self);
    void on_source_removed(std::uint32_t index);
    bool connect_locked_wait(std::unique_lock<std::mutex>& connect_hold);
    void subscribe_locked();
    void dispatch_loop();
    struct Notice;
    static void deliver(NotificationClient& client, const Notice& notice);

    std::string client_name_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    std::mutex connect_mutex_; // serialises (re)connecting

    std::mutex wait_mutex_;
    std::condition_variable wait_cv_;
    bool context_lost_ = false; // guarded by wait_mutex_

    // Notifications, guarded by notice_mutex_.
    struct Notice {
        enum class Kind { default_changed, added, removed };
        DataFlow flow;
        std::string name;
        Kind kind = Kind::default_changed;
    };
    std::mutex notice_mutex_;
    std::condition_variable notice_cv_;
    std::deque<Notice> notices_;
    std::vector<std::shared_ptr<NotificationClient>> clients_;
    std::optional<ServerDefaults> known_defaults_;
    // The sources (monitors aside) by index, so that a removal, which tells only the index,
    // can be reported by name.
    std::map<std::uint32_t, std::string> known_sources_;
    bool stopping_ = false;
    std::thread dispatcher_;
};

std::u16string to_utf16(const std::string& text);
std::string to_utf8(const std::u16string& text);

} // namespace platform::audio::pulse
