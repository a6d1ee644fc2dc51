// The task runtime of the real program: a worker pool with one thread per core for tasks,
// and a blocking pool that starts a thread whenever no idle one can take a job, so that a
// job that waits on the system never holds up another.
#pragma once

#include "platform/host/task_runtime.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::host {

class PoolRuntime : public TaskRuntime {
  public:
    // workers == 0 takes one worker per core.
    explicit PoolRuntime(std::size_t workers = 0);
    // Lets queued work finish, then joins every thread.
    ~PoolRuntime() override;
    PoolRuntime(const PoolRuntime&) = delete;
    PoolRuntime& operator=(const PoolRuntime&) = delete;

    void spawn(std::function<void()> task) override;
    void spawn_blocking(std::function<void()> job) override;

    std::size_t worker_count() const { return workers_.size(); }
    // Threads of the blocking pool alive now, busy or idle.
    std::size_t blocking_thread_count() const;

  private:
    void worker_loop();
    void blocking_loop();

    mutable std::mutex mutex_;
    std::condition_variable task_ready_;
    std::condition_variable job_ready_;
    std::condition_variable blocking_gone_;
    std::deque<std::function<void()>> tasks_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> workers_;
    std::size_t blocking_threads_ = 0;
    std::size_t idle_blocking_ = 0;
    bool stopping_ = false;
};

} // namespace platform::host
