#include "platform/host/pool_runtime.h"

#include "support/thread_name.h"

#include <chrono>
#include <cstdio>

namespace platform::host {

namespace {

// An idle blocking thread ends after this long without work.
constexpr auto kBlockingIdleLimit = std::chrono::seconds(10);

// A task that throws must not take its worker down; the dispatcher answers failures itself,
// so anything that still escapes is reported and dropped.
void run_guarded(std::function<void()>& work) {
    try {
        work();
    } catch (...) {
        std::fprintf(stderr, "[norvane] %s\n", join_failure_text(std::current_exception()).c_str());
    }
}

} // namespace

PoolRuntime::PoolRuntime(std::size_t workers) {
    if (workers == 0)
        workers = std::max(1u, std::thread::hardware_concurrency());
    workers_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i)
        workers_.emplace_back([this] { worker_loop(); });
}

PoolRuntime::~PoolRuntime() {
    std::unique_lock<std::mutex> hold(mutex_);
    stopping_ = true;
    task_ready_.notify_all();
    job_ready_.notify_all();
    blocking_gone_.wait(hold, [this] { return blocking_threads_ == 0; });
    hold.unlock();
    for (auto& worker : workers_)
        worker.join();
}

void PoolRuntime::spawn(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        tasks_.push_back(std::move(task));
    }
    task_ready_.notify_one();
}

void PoolRuntime::spawn_blocking(std::function<void()> job) {
    std::lock_guard<std::mutex> hold(mutex_);
    jobs_.push_back(std::move(job));
    // Every queued job beyond the idle threads gets a thread of its own.
    if (jobs_.size() > idle_blocking_) {
        ++blocking_threads_;
        std::thread([this] { blocking_loop(); }).detach();
    } else {
        job_ready_.notify_one();
    }
}

std::size_t PoolRuntime::blocking_thread_count() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return blocking_threads_;
}

void PoolRuntime::worker_loop() {
    support::set_current_thread_name("norvane-worker");
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
        task_ready_.wait(hold, [this] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty())
            return; // stopping, and nothing left to run
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        hold.unlock();
        run_guarded(task);
        task = nullptr; // release what the task captured before taking the lock again
        hold.lock();
    }
}

void PoolRuntime::blocking_loop() {
    support::set_current_thread_name("norvane-blocking");
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
        if (jobs_.empty()) {
            ++idle_blocking_;
            bool woke = job_ready_.wait_for(hold, kBlockingIdleLimit,
                                            [this] { return stopping_ || !jobs_.empty(); });
            --idle_blocking_;
            if (!woke || jobs_.empty())
                break; // idle too long, or stopping with nothing left
        }
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        hold.unlock();
        run_guarded(job);
        job = nullptr;
        hold.lock();
    }
    // The thread is detached: the last thing it does under the lock is to say it is gone.
    --blocking_threads_;
    blocking_gone_.notify_all();
}

} // namespace platform::host
