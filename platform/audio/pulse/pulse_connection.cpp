/*
 * Keeps a PulseAudio context alive on a threaded main loop, answers synchronous queries through it
 * and reports changed defaults and microphones to registered clients. A query connects if needed,
 * starts an operation under the main-loop lock and sleeps until a callback on the main-loop thread
 * fills in its result under the wait mutex. Notices take another path: subscription callbacks
 * queue them under the notice mutex, and a dispatch thread hands them to clients. Callbacks run
 * with the main-loop lock held and then take the wait or notice mutex, so code here must never
 * take the main-loop lock while holding either of those.
 */
#include "platform/audio/pulse/pulse_connection.h"

#include "platform/audio/text.h"
#include "support/thread_name.h"

namespace platform::audio::pulse {

namespace {

// Bounds one connection attempt. A query that has to connect first can take about six seconds:
// three here, then up to three under kQueryLimit.
constexpr auto kConnectLimit = std::chrono::seconds(3);

// One query in flight: its result and whether its callback has run.
template <class T> struct Query {
    PulseConnection* connection;
    std::optional<T> result;
    bool done = false;
};

// Ends a query from its callback. The query lives on the waiter's stack, yet reading it after the
// unlock is sound: the waiter must take the main-loop lock in run_operations before it can return,
// and the callback's thread holds that lock until the callback is over.
template <class T> void finish(Query<T>& query, std::optional<T> result) {
    {
        std::lock_guard<std::mutex> hold(query.connection->wait_mutex());
        // An empty result leaves the stored one alone, because a device query stores its entry
        // first and finishes with nothing at the end of the list.
        if (result)
            query.result = std::move(result);
        query.done = true;
    }
    query.connection->notify_waiters();
}

// What sources and sinks both tell.
template <class Info> DeviceInfo common_device_info(const Info& info) {
    // The strings in info belong to the library and last only for the callback, so they are
    // copied. A null one becomes "", and has_description keeps a missing description apart from an
    // empty one.
    DeviceInfo out;
    out.name = info.name ? info.name : "";
    out.has_description = info.description != nullptr;
    out.description = info.description ? info.description : "";
    out.sample_spec = info.sample_spec;
    return out;
}

DeviceInfo device_info(const pa_source_info& info) {
    DeviceInfo out = common_device_info(info);
    out.is_monitor = info.monitor_of_sink != PA_INVALID_INDEX;
    return out;
}

DeviceInfo device_info(const pa_sink_info& info) {
    DeviceInfo out = common_device_info(info);
    out.monitor_source = info.monitor_source_name ? info.monitor_source_name : "";
    return out;
}

// An info query's callback: called once with the entry, then once more at the end of the list.
template <class Info> void on_device_info(pa_context*, const Info* info, int eol, void* raw) {
    auto& query = *static_cast<Query<DeviceInfo>*>(raw);
    // A negative eol (an error, such as an unknown name) and a positive one (end of list) both
    // fall through to finish, so a failed lookup ends the wait at once with no result instead of
    // running into the time limit.
    if (info && eol == 0) {
        std::lock_guard<std::mutex> hold(query.connection->wait_mutex());
        query.result = device_info(*info);
        return;
    }
    finish<DeviceInfo>(query, std::nullopt);
}

// Runs a query and answers its result (read under the wait mutex, after any callback).
template <class T, class Issue>
std::optional<T> run_query(PulseConnection& connection, Issue issue) {
    // The callbacks get a pointer to this local. That works only because run_operation cancels an
    // operation that is still running before it returns.
    Query<T> query{&connection, std::nullopt, false};
    if (!connection.run_operation([&](pa_context* context) { return issue(context, &query); },
                                  [&] { return query.done; }))
        return std::nullopt;
    std::lock_guard<std::mutex> wait_hold(connection.wait_mutex());
    return query.result;
}

// Detaches our callbacks from a context and lets it go; the caller holds the main loop lock.
void release_context(pa_context* context) {
    // The callbacks go first: disconnecting moves the context to the terminated state, which would
    // otherwise call on_context_state and mark the connection as lost.
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
}

// A named source that is no output's monitor (a monitor comes with its sink).
bool is_microphone(const pa_source_info* info) {
    return info && info->monitor_of_sink == PA_INVALID_INDEX && info->name;
}

} // namespace

std::u16string to_utf16(const std::string& text) {
    return text::utf8_to_utf16(text);
}

std::string to_utf8(const std::u16string& wide) {
    std::string out;
    for (std::size_t i = 0; i < wide.size(); ++i) {
        std::uint32_t code = wide[i];
        // A high surrogate counts as half of a pair only if a low one follows; at the end of the
        // text the bounds check sends it to the next branch.
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
            wide[i + 1] <= 0xDFFF) {
            // For D83D DE00: 0x3D << 10 is 0xF400, the low half gives 0x200, and with 0x10000 the
            // sum is 0x1F600. The increment consumes the low half so that the loop does not see it
            // again.
            code = 0x10000 + ((code - 0xD800) << 10) + (wide[++i] - 0xDC00);
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            // A surrogate without its partner has no valid UTF-8 form, so it becomes the
            // replacement character.
            code = 0xFFFD;
        }
        text::append_utf8(out, code);
    }
    return out;
}

PulseConnection::PulseConnection(std::string client_name)
    : client_name_(std::move(client_name)), loop_(pa_threaded_mainloop_new()) {
    // Only the loop thread starts here; connecting waits for ensure_ready. If the thread cannot
    // start, loop_ stays null, and is_ready and ensure_ready then answer false without touching
    // it.
    if (loop_ && pa_threaded_mainloop_start(loop_) < 0) {
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
    }
}

PulseConnection::~PulseConnection() {
    {
        std::lock_guard<std::mutex> hold(notice_mutex_);
        stopping_ = true;
    }
    notice_cv_.notify_all();
    // The dispatcher may be inside ensure_ready, using the loop and the context, so it must have
    // ended before either is torn down. It is joinable only once a first client was added.
    if (dispatcher_.joinable())
        dispatcher_.join();
    if (!loop_)
        return;
    {
        MainLoopLock hold(loop_);
        if (context_) {
            release_context(context_);
            context_ = nullptr;
        }
    }
    // Stopping waits for the loop thread, which needs the main-loop lock to finish; the lock is
    // therefore released by the scope above.
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

void PulseConnection::notify_waiters() {
    wait_cv_.notify_all();
}

// Runs on the main-loop thread at each state change. The lost flag ends wait_until early, so
// queries in flight do not sit out their limit; it stays set until the next connection attempt
// clears it.
void PulseConnection::on_context_state(pa_context* context, void* raw_self) {
    auto* self = static_cast<PulseConnection*>(raw_self);
    pa_context_state_t state = pa_context_get_state(context);
    {
        std::lock_guard<std::mutex> hold(self->wait_mutex_);
        if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED)
            self->context_lost_ = true;
    }
    self->wait_cv_.notify_all();
}

bool PulseConnection::is_ready() {
    if (!loop_)
        return false;
    MainLoopLock hold(loop_);
    return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY;
}

bool PulseConnection::ensure_ready() {
    if (!loop_)
        return false;
    // Held for the whole attempt: a second caller waits here and then finds the connection ready
    // instead of replacing a context that is still being set up.
    std::unique_lock<std::mutex> connect_hold(connect_mutex_);
    if (is_ready())
        return true;
    return connect_locked_wait(connect_hold);
}

bool PulseConnection::connect_locked_wait(std::unique_lock<std::mutex>&) {
    {
        MainLoopLock hold(loop_);
        if (context_)
            release_context(context_);
        {
            // Must be cleared before the new context starts, or each wait_until on it would return
            // at once because of the old loss.
            std::lock_guard<std::mutex> wait_hold(wait_mutex_);
            context_lost_ = false;
        }
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), client_name_.c_str());
        if (!context_)
            return false;
        pa_context_set_state_callback(context_, &PulseConnection::on_context_state, this);
        // No server is started on our behalf. A context that fails here stays in context_ and is
        // released by the next attempt.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            std::lock_guard<std::mutex> wait_hold(wait_mutex_);
            context_lost_ = true;
            return false;
        }
    }
    // The state callback wakes the wait; the state itself is read under the main-loop lock.
    auto deadline = std::chrono::steady_clock::now() + kConnectLimit;
    for (;;) {
        {
            MainLoopLock hold(loop_);
            pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) {
                // A new context carries no subscription, so existing clients would hear nothing
                // more after a reconnect. On a first connect there are none yet, and
                // add_notification_client subscribes itself.
                bool resubscribe;
                {
                    std::lock_guard<std::mutex> notice_hold(notice_mutex_);
                    resubscribe = !clients_.empty();
                }
                if (resubscribe)
                    subscribe_locked();
                return true;
            }
            if (!PA_CONTEXT_IS_GOOD(state))
                return false;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // A state change between the check above and this wait would be missed, so the sleep is
        // capped at 20 ms and the state read again. Reading it inside the wait would take the
        // main-loop lock under the wait mutex, the reverse of the callbacks' order, and could
        // deadlock.
        std::unique_lock<std::mutex> wait_hold(wait_mutex_);
        wait_cv_.wait_for(wait_hold, std::chrono::milliseconds(20));
    }
}

std::optional<PulseConnection::ServerDefaults> PulseConnection::server_defaults() {
    return run_query<ServerDefaults>(*this, [](pa_context* context, Query<ServerDefaults>* query) {
        return pa_context_get_server_info(
            context,
            [](pa_context*, const pa_server_info* info, void* raw) {
                auto& query = *static_cast<Query<ServerDefaults>*>(raw);
                std::optional<ServerDefaults> result;
                // A null info means the request failed; finishing without a result still wakes the
                // caller.
                if (info)
                    result =
                        ServerDefaults{info->default_sink_name ? info->default_sink_name : "",
                                       info->default_source_name ? info->default_source_name : ""};
                finish(query, std::move(result));
            },
            query);
    });
}

std::optional<DeviceInfo> PulseConnection::source_info(const std::string& name) {
    return run_query<DeviceInfo>(*this, [&](pa_context* context, Query<DeviceInfo>* query) {
        return pa_context_get_source_info_by_name(context, name.c_str(),
                                                  &on_device_info<pa_source_info>, query);
    });
}

std::optional<DeviceInfo> PulseConnection::sink_info(const std::string& name) {
    return run_query<DeviceInfo>(*this, [&](pa_context* context, Query<DeviceInfo>* query) {
        return pa_context_get_sink_info_by_name(context, name.c_str(),
                                                &on_device_info<pa_sink_info>, query);
    });
}

// On false the client was not registered. Clients are never removed, so each is kept alive as long
// as the connection, and the first one alone starts the subscription and the dispatcher.
bool PulseConnection::add_notification_client(std::shared_ptr<NotificationClient> client) {
    if (!ensure_ready())
        return false;
    auto defaults = server_defaults();
    if (!defaults)
        return false;
    bool first;
    {
        std::lock_guard<std::mutex> hold(notice_mutex_);
        first = clients_.empty();
        // The known defaults are set before subscribing, since subscribe_locked asks for the
        // defaults and compares them. Without this baseline the current defaults would be reported
        // as changes.
        clients_.push_back(std::move(client));
        if (first)
            known_defaults_ = defaults;
    }
    if (first) {
        {
            MainLoopLock hold(loop_);
            subscribe_locked();
        }
        dispatcher_ = std::thread([this] { dispatch_loop(); });
    }
    return true;
}

// The caller holds the main-loop lock but not the notice mutex, which is taken below. Dropping our
// reference to an operation does not cancel it; its callback still runs.
void PulseConnection::subscribe_locked() {
    pa_context_set_subscribe_callback(context_, &PulseConnection::on_subscription, this);
    pa_operation* operation = pa_context_subscribe(
        context_,
        static_cast<pa_subscription_mask_t>(
            PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE),
        nullptr, nullptr);
    if (operation)
        pa_operation_unref(operation);
    // The sources as they are now; only later arrivals and removals are reported.
    {
        std::lock_guard<std::mutex> hold(notice_mutex_);
        // Indexes from an earlier connection may mean other sources now. Microphones that went
        // away in between are forgotten without a removal notice.
        known_sources_.clear();
    }
    operation = pa_context_get_source_info_list(context_, &PulseConnection::on_known_source, this);
    if (operation)
        pa_operation_unref(operation);
    // After a reconnect a change made while we were away is reported now.
    operation =
        pa_context_get_server_info(context_, &PulseConnection::on_defaults_for_notice, this);
    if (operation)
        pa_operation_unref(operation);
}

void PulseConnection::on_subscription(pa_context* context, pa_subscription_event_type_t type,
                                      std::uint32_t index, void* self) {
    // This runs on the main-loop thread, where waiting for a reply would block the very loop that
    // delivers it, so details are requested with a callback of their own.
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto what = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    pa_operation* operation = nullptr;
    if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && what == PA_SUBSCRIPTION_EVENT_NEW)
        operation = pa_context_get_source_info_by_index(context, index,
                                                        &PulseConnection::on_new_source, self);
    else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && what == PA_SUBSCRIPTION_EVENT_REMOVE)
        static_cast<PulseConnection*>(self)->on_source_removed(index);
    else if (facility == PA_SUBSCRIPTION_EVENT_SERVER)
        // Server events come for many reasons; the defaults are compared with what we knew.
        operation =
            pa_context_get_server_info(context, &PulseConnection::on_defaults_for_notice, self);
    if (operation)
        pa_operation_unref(operation);
}

void PulseConnection::on_known_source(pa_context*, const pa_source_info* info, int eol,
                                      void* raw_self) {
    if (eol || !is_microphone(info))
        return;
    auto* self = static_cast<PulseConnection*>(raw_self);
    std::lock_guard<std::mutex> hold(self->notice_mutex_);
    self->known_sources_[info->index] = info->name;
}

void PulseConnection::on_new_source(pa_context*, const pa_source_info* info, int eol,
                                    void* raw_self) {
    // A source that vanished before the reply arrives here as an error and is never recorded, so
    // neither its arrival nor its removal is reported.
    if (eol || !is_microphone(info))
        return;
    auto* self = static_cast<PulseConnection*>(raw_self);
    {
        std::lock_guard<std::mutex> hold(self->notice_mutex_);
        self->known_sources_[info->index] = info->name;
        self->notices_.push_back({DataFlow::capture, info->name, Notice::Kind::added});
    }
    self->notice_cv_.notify_all();
}

void PulseConnection::on_source_removed(std::uint32_t index) {
    {
        std::lock_guard<std::mutex> hold(notice_mutex_);
        auto known = known_sources_.find(index);
        // Monitors were never recorded, so their removal ends here.
        if (known == known_sources_.end())
            return;
        notices_.push_back({DataFlow::capture, std::move(known->second), Notice::Kind::removed});
        known_sources_.erase(known);
    }
    notice_cv_.notify_all();
}

void PulseConnection::on_defaults_for_notice(pa_context*, const pa_server_info* info,
                                             void* raw_self) {
    if (!info)
        return;
    auto* self = static_cast<PulseConnection*>(raw_self);
    ServerDefaults now{info->default_sink_name ? info->default_sink_name : "",
                       info->default_source_name ? info->default_source_name : ""};
    {
        std::lock_guard<std::mutex> hold(self->notice_mutex_);
        // With {A, B} known and {A, C} now, only a capture notice for C is queued. A default that
        // disappears is reported with an empty name.
        ServerDefaults before = self->known_defaults_.value_or(ServerDefaults{});
        if (now.sink != before.sink)
            self->notices_.push_back({DataFlow::render, now.sink});
        if (now.source != before.source)
            self->notices_.push_back({DataFlow::capture, now.source});
        self->known_defaults_ = now;
    }
    self->notice_cv_.notify_all();
}

void PulseConnection::deliver(NotificationClient& client, const Notice& notice) {
    const std::u16string id = to_utf16(notice.name);
    switch (notice.kind) {
    case Notice::Kind::added:
        client.on_device_added(id);
        break;
    case Notice::Kind::removed:
        client.on_device_removed(id);
        break;
    case Notice::Kind::default_changed:
        // PulseAudio has one default per direction: it is reported for the console role.
        client.on_default_device_changed(notice.flow, Role::console, id);
        break;
    }
}

void PulseConnection::dispatch_loop() {
    support::set_current_thread_name("pulse-notify");
    std::unique_lock<std::mutex> hold(notice_mutex_);
    for (;;) {
        // The timeout makes an idle dispatcher check the connection about once a second. Stopping
        // is tested first, so notices still queued at shutdown are dropped.
        notice_cv_.wait_for(hold, std::chrono::seconds(1),
                            [&] { return stopping_ || !notices_.empty(); });
        if (stopping_)
            return;
        if (notices_.empty()) {
            // Nothing to deliver: make sure a lost server is connected to again, so that
            // notifications resume without waiting for the next capture start.
            hold.unlock();
            ensure_ready();
            hold.lock();
            continue;
        }
        Notice notice = std::move(notices_.front());
        notices_.pop_front();
        // Clients are called from a copy without the mutex, so one may register another client
        // from its callback. The newcomer gets notices taken from the queue after that, not the
        // current one.
        auto clients = clients_;
        hold.unlock();
        for (auto& client : clients)
            deliver(*client, notice);
        hold.lock();
    }
}

} // namespace platform::audio::pulse
