// The asynchronous task runtime: a worker pool for tasks and a blocking pool for steps that
// wait on the system (dialogs, capture start and stop, probes).
#pragma once

#include "support/result.h"

#include <exception>
#include <functional>
#include <future>
#include <string>
#include <type_traits>

namespace platform::host {

class TaskRuntime {
  public:
    virtual ~TaskRuntime() = default;
    // Runs the task on a worker thread; tasks run concurrently, in no set order.
    virtual void spawn(std::function<void()> task) = 0;
    // Runs the job on the blocking pool, which grows on demand.
    virtual void spawn_blocking(std::function<void()> job) = 0;
};

// Text of a blocking job that ended by an unhandled failure, as a join reports it.
std::string join_failure_text(std::exception_ptr failure);

// Runs job on the blocking pool and waits for it. A job that throws, or that the runtime
// drops without running it, becomes an error whose text is join_failure_text, so the
// caller can answer its "join" template.
template <class F>
auto run_blocking(TaskRuntime& runtime, F job) -> support::Result<std::invoke_result_t<F>> {
    using T = std::invoke_result_t<F>;
    auto promise = std::make_shared<std::promise<T>>();
    auto outcome = promise->get_future();
    // Only the job holds the promise: a runtime that drops the job unrun breaks it, and the
    // wait below ends with "task was cancelled" instead of hanging.
    runtime.spawn_blocking([promise = std::move(promise), job = std::move(job)]() mutable {
        try {
            if constexpr (std::is_void_v<T>) {
                job();
                promise->set_value();
            } else {
                promise->set_value(job());
            }
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    try {
        if constexpr (std::is_void_v<T>) {
            outcome.get();
            return support::Result<void>();
        } else {
            return support::Result<T>(outcome.get());
        }
    } catch (...) {
        return support::make_error(join_failure_text(std::current_exception()));
    }
}

} // namespace platform::host
