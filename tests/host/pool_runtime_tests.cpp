#include "platform/host/pool_runtime.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;
using platform::host::PoolRuntime;
using platform::host::run_blocking;

namespace {

// A latch whose waits give up after a limit, so that a pool that fails to run a task fails
// the test with a message instead of hanging it until the test runner's time limit.
class BoundedLatch {
  public:
    explicit BoundedLatch(int count) : count_(count) {}
    void count_down() {
        std::lock_guard<std::mutex> hold(mutex_);
        if (--count_ <= 0)
            reached_.notify_all();
    }
    // Whether the count reached zero within the limit.
    bool wait(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> hold(mutex_);
        return reached_.wait_for(hold, limit, [this] { return count_ <= 0; });
    }
    bool arrive_and_wait(std::chrono::milliseconds limit) {
        count_down();
        return wait(limit);
    }

  private:
    std::mutex mutex_;
    std::condition_variable reached_;
    int count_;
};

} // namespace

TEST(PoolRuntime, WorkerPoolHasOneThreadPerCoreByDefault) {
    PoolRuntime runtime;
    EXPECT_EQ(runtime.worker_count(), std::max(1u, std::thread::hardware_concurrency()));
}

TEST(PoolRuntime, TasksRunAtTheSameTime) {
    // Each task waits for the other: they finish only when two workers run them together.
    PoolRuntime runtime(2);
    BoundedLatch both_started(2);
    BoundedLatch done(2);
    std::atomic<int> met{0};
    for (int i = 0; i < 2; ++i)
        runtime.spawn([&] {
            if (both_started.arrive_and_wait(5s))
                ++met;
            done.count_down();
        });
    ASSERT_TRUE(done.wait(20s)) << "the tasks did not finish";
    EXPECT_EQ(met.load(), 2) << "the two tasks did not run at the same time";
}

TEST(PoolRuntime, BlockingPoolGrowsWhileEveryThreadWaits) {
    // Every job waits for all the others: they meet only when each has a thread of its own.
    // A pool that does not grow runs them one after another, each giving up after its wait.
    constexpr int kJobs = 12;
    BoundedLatch all_started(kJobs);
    BoundedLatch done(kJobs);
    std::atomic<int> met{0};
    PoolRuntime runtime(1); // ends before the latches: its threads may still use them
    for (int i = 0; i < kJobs; ++i)
        runtime.spawn_blocking([&] {
            if (all_started.arrive_and_wait(5s))
                ++met;
            done.count_down();
        });
    ASSERT_TRUE(done.wait(90s)) << "the jobs did not finish";
    EXPECT_EQ(met.load(), kJobs) << "the jobs did not all run at the same time";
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
    BoundedLatch after(1);
    runtime.spawn([&] { after.count_down(); });
    EXPECT_TRUE(after.wait(10s)) << "the task after the throwing one did not run";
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
