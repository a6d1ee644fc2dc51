/*
 * Simulates autostart, power and the operating-system services with plain state that tests set up
 * and inspect. Failure settings are checked before an operation's state changes, so a refused call
 * leaves that state as it was. Power requests report back to the object that made them, which
 * counts those currently held under its lock.
 */
#include "platform/system/sim/sim_system.h"

namespace platform::system::sim {

support::Result<bool> SimAutostart::is_enabled() {
    // Counted before the failure check, so refused queries are included.
    ++query_calls;
    if (failure)
        return support::Error{*failure};
    return enabled;
}

support::Result<void> SimAutostart::enable() {
    ++enable_calls;
    if (failure)
        return support::Error{*failure};
    enabled = true;
    return {};
}

support::Result<void> SimAutostart::disable() {
    if (failure)
        return support::Error{*failure};
    enabled = false;
    return {};
}

class SimPower::Request : public PowerRequest {
  public:
    explicit Request(SimPower& owner) : owner_(owner) {}
    // A request dropped while set gives its hold back, which keeps the held count right without an
    // explicit clear.
    ~Request() override {
        if (set_)
            clear_system_required();
    }
    bool set_system_required() override {
        std::lock_guard hold(owner_.lock_);
        if (owner_.fail_set)
            return false;
        // Setting twice counts once: held_ is the number of requests in force, not of calls, and a
        // single clear undoes it.
        if (!set_)
            ++owner_.held_;
        set_ = true;
        return true;
    }
    bool clear_system_required() override {
        std::lock_guard hold(owner_.lock_);
        // Clearing a request that is not set succeeds and changes nothing, so the count cannot
        // drop below zero.
        if (set_)
            --owner_.held_;
        set_ = false;
        return true;
    }

  private:
    // A plain reference, so the SimPower must outlive every request it made.
    SimPower& owner_;
    bool set_ = false;
};

std::unique_ptr<PowerRequest> SimPower::create_request(std::string_view reason) {
    std::lock_guard hold(lock_);
    if (fail_create)
        return nullptr;
    ++created_;
    // Copied because the view's text need not outlive the call.
    last_reason_ = std::string(reason);
    return std::make_unique<Request>(*this);
}

bool SimPower::register_suspend_resume(std::function<void(std::uint32_t)> notice) {
    std::lock_guard hold(lock_);
    if (fail_register)
        return false;
    ++registrations_;
    // A new subscription replaces the previous one; only the latest receives events.
    notice_ = std::move(notice);
    return true;
}

void SimPower::deliver(std::uint32_t event_type) {
    std::function<void(std::uint32_t)> notice;
    {
        std::lock_guard hold(lock_);
        // The callback is copied under the lock and called after its release, so it can use this
        // object again without blocking on a lock its own thread holds. It runs on the thread that
        // calls deliver.
        notice = notice_;
    }
    if (notice)
        notice(event_type);
}

int SimPower::requests_created() const {
    std::lock_guard hold(lock_);
    return created_;
}
int SimPower::requests_held() const {
    std::lock_guard hold(lock_);
    return held_;
}
std::string SimPower::last_reason() const {
    std::lock_guard hold(lock_);
    return last_reason_;
}
int SimPower::registrations() const {
    std::lock_guard hold(lock_);
    return registrations_;
}

support::Result<void> SimOsServices::open_with_default_handler(const std::string& url) {
    if (start_failure)
        return support::Error{*start_failure};
    opened_urls.push_back(url);
    return {};
}

support::Result<void> SimOsServices::open_settings_page(const std::string& settings_uri) {
    if (start_failure)
        return support::Error{*start_failure};
    opened_settings.push_back(settings_uri);
    return {};
}

std::optional<ProgramOutput> SimOsServices::run_for_output(const std::string& program,
                                                           const std::vector<std::string>&) {
    // The arguments are ignored: a program gives the same prepared output for any of them, and an
    // unlisted one counts as impossible to start.
    auto found = programs.find(program);
    if (found == programs.end())
        return std::nullopt;
    return found->second;
}

} // namespace platform::system::sim
