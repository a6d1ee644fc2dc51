// Power on Linux through systemd-logind on the system bus: a keep-awake request is an
// Inhibit("sleep:idle") lock held as the descriptor logind returns and released by closing
// it; PrepareForSleep(true) is the suspend notice, PrepareForSleep(false) the resume.
// No system bus or no logind: requests cannot be made and the subscription fails. Notices
// arrive on the thread whose main context was current at subscription (the main thread).
#pragma once

#include "platform/system/power.h"

namespace platform::system::linux_backend {

class LogindPower : public Power {
  public:
    std::unique_ptr<PowerRequest> create_request(std::string_view reason) override;
    bool register_suspend_resume(std::function<void(std::uint32_t)> notice) override;
};

} // namespace platform::system::linux_backend
