#include "platform/host/pool_runtime.h"

#include <atomic>
#include <gtest/gtest.h>
#include <latch>
#include <stdexcept>
#include <thread>

using platform::host::PoolRuntime;
using platform::host::run_blocking;

TEST(PoolRuntime, WorkerPoolHasOneThreadPerCoreByDefault) {
    PoolRuntime runtime;
    EXPECT_EQ(runtime.worker_count(), std::max(1u, std::thread::hardware_concurrency()));
}

TEST(PoolRuntime, TasksRunAtTheSameTime) {
    // Each task waits for the other: they finish only when two workers run them together.
    PoolRuntime runtime(2);
    std::latch both_started(2);
    std::latch done(2);
    for (int i = 0; i < 2; ++i)
        runtime.spawn([&] {
            both_started.arrive_and_wait();
            done.count_down();
        });
    done.wait();
}

TEST(PoolRuntime, BlockingPoolGrowsWhileEveryThreadWaits) {
    PoolRuntime runtime(1);
    constexpr int kJobs = 12;
    std::latch all_started(kJobs);
    std::latch done(kJobs);
    for (int i = 0; i < kJobs; ++i)
        runtime.spawn_blocking([&] {
            all_started.arrive_and_wait();
            done.count_down();
        });
    done.wait();
    EXPECT_GE(runtime.blocking_thread_count(), static_cast<std::size_t>(kJobs));
}

TEST(PoolRuntime, JoinReportsTheValueOrTheJobsFailure) {
    PoolRuntime runtime(1);
    auto value = run_blocking(runtime, [] { return std::string("done"); });
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(*value, "done");

    auto failed = run_blocking(runtime, []() -> int { throw std::runtime_error("device gone"); });
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error_text(), "task panicked: device gone");

    auto odd = run_blocking(runtime, [] { throw 7; });
    ASSERT_FALSE(odd.ok());
    EXPECT_EQ(odd.error_text(), "task panicked");
}

TEST(RunBlocking, AJobTheRuntimeDropsUnrunEndsTheWait) {
    struct DroppingRuntime : platform::host::TaskRuntime {
        void spawn(std::function<void()>) override {}
        void spawn_blocking(std::function<void()>) override {}
    } runtime;
    auto dropped = run_blocking(runtime, [] { return 1; });
    ASSERT_FALSE(dropped.ok());
    EXPECT_EQ(dropped.error_text(), "task was cancelled");
}

TEST(PoolRuntime, ThrowingTaskLeavesItsWorkerRunning) {
    PoolRuntime runtime(1);
    runtime.spawn([] { throw std::runtime_error("lost"); });
    std::latch after(1);
    runtime.spawn([&] { after.count_down(); });
    after.wait();
}

TEST(PoolRuntime, QueuedTasksFinishBeforeTheRuntimeIsGone) {
    std::atomic<int> ran{0};
    {
        PoolRuntime runtime(1);
        for (int i = 0; i < 50; ++i)
            runtime.spawn([&] { ++ran; });
        runtime.spawn_blocking([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ++ran;
        });
    }
    EXPECT_EQ(ran.load(), 51);
}
