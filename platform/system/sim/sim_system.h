// In-memory system services for tests: launch at login as a flag, power requests and
// suspend/resume notices the test delivers, OS services that record what they were asked
// to start and answer what the test set. Failures are injected by setting a text or flag.
#pragma once

#include "platform/system/autostart.h"
#include "platform/system/os_services.h"
#include "platform/system/power.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::system::sim {

class SimAutostart : public Autostart {
  public:
    support::Result<bool> is_enabled() override;
    support::Result<void> enable() override;
    support::Result<void> disable() override;

    bool enabled = false;
    int enable_calls = 0;
    int query_calls = 0;
    std::optional<std::string> failure; // every operation fails with this text
};

class SimPower : public Power {
  public:
    std::unique_ptr<PowerRequest> create_request(std::string_view reason) override;
    bool register_suspend_resume(std::function<void(std::uint32_t)> notice) override;

    // Delivers a power-broadcast event as the system would.
    void deliver(std::uint32_t event_type);
    int requests_created() const;
    int requests_held() const; // set and not yet cleared or dropped
    std::string last_reason() const;
    int registrations() const;

    bool fail_create = false;
    bool fail_set = false;
    bool fail_register = false;

  private:
    class Request;
    mutable std::mutex lock_;
    int created_ = 0;
    int held_ = 0;
    int registrations_ = 0;
    std::string last_reason_;
    std::function<void(std::uint32_t)> notice_;
};

class SimOsServices : public OsServices {
  public:
    support::Result<void> open_with_default_handler(const std::string& url) override;
    support::Result<void> open_settings_page(const std::string& settings_uri) override;
    std::optional<ProgramOutput> run_for_output(const std::string& program,
                                                const std::vector<std::string>& args) override;
    OsVersion version() override { return os_version; }
    std::vector<std::string> preferred_ui_languages() override { return languages; }
    std::vector<InstalledList> installed_applications() override { return installed; }

    std::vector<std::string> opened_urls;
    std::vector<std::string> opened_settings;
    std::optional<std::string> start_failure;      // opening anything fails with this text
    std::map<std::string, ProgramOutput> programs; // by program name; others cannot start
    OsVersion os_version;
    std::vector<std::string> languages;
    std::vector<InstalledList> installed;
};

} // namespace platform::system::sim
