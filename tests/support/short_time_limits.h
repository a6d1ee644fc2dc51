// Short network time limits for the length of a test, so that a transfer cut by one fails in
// a second or two instead of the program's half minute.
#pragma once

#include "https_client/https_client.h"

namespace test_support {

class ShortTimeLimits {
  public:
    explicit ShortTimeLimits(https_client::TimeLimits limits = {std::chrono::seconds(1),
                                                                std::chrono::seconds(2)})
        : before_(https_client::time_limits()) {
        https_client::set_time_limits(limits);
    }
    ~ShortTimeLimits() { https_client::set_time_limits(before_); }
    ShortTimeLimits(const ShortTimeLimits&) = delete;
    ShortTimeLimits& operator=(const ShortTimeLimits&) = delete;

  private:
    https_client::TimeLimits before_;
};

} // namespace test_support
