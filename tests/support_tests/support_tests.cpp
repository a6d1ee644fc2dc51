#include "support/os_error.h"
#include "support/poisonable.h"
#include "support/result.h"
#include "support/thread_name.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

TEST(Poisonable, AFailureWhileHoldingTheLockPoisonsIt) {
    support::Poisonable<int> slot(1);
    EXPECT_FALSE(slot.lock().poisoned());
    EXPECT_THROW(
        {
            auto guard = slot.lock();
            *guard = 2;
            throw std::runtime_error("body failed");
        },
        std::runtime_error);
    auto guard = slot.lock();
    EXPECT_TRUE(guard.poisoned());
    EXPECT_EQ(*guard, 2);
}

TEST(Poisonable, TryLockFailsWhileHeldAndSucceedsAfter) {
    support::Poisonable<int> slot;
    {
        auto held = slot.lock();
        EXPECT_FALSE(slot.try_lock().has_value());
    }
    EXPECT_TRUE(slot.try_lock().has_value());
}

TEST(OsError, ReadsAsTheSystemMessageWithTheCode) {
    EXPECT_EQ(support::os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_TRUE(support::is_not_found_errno(ENOTDIR));
    EXPECT_FALSE(support::is_not_found_errno(EACCES));
}

TEST(ThreadName, LongNamesAreCutToWhatLinuxKeeps) {
    EXPECT_EQ(support::fit_thread_name("aec-junction-18446744073709551615"), "aec-junction-18");
    EXPECT_EQ(support::fit_thread_name("wasapi-mic"), "wasapi-mic");
}

TEST(Result, CarriesAValueOrAnErrorText) {
    support::Result<int> good = 5;
    support::Result<int> bad = support::make_error("invalid session id");
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(*good, 5);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error_text(), "invalid session id");
}

} // namespace
