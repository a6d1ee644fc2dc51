/*
 * Sorts a captured exception by type and words it: a broken promise reads as cancelled, anything
 * else as a panic.
 */
#include "platform/host/task_runtime.h"

#include <future>
#include <stdexcept>

namespace platform::host {

std::string join_failure_text(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::future_error& e) {
        // Tested before std::exception, its base, which would otherwise catch it.
        if (e.code() == std::future_errc::broken_promise)
            return "task was cancelled";
        return std::string("task panicked: ") + e.what();
    } catch (const std::exception& e) {
        return std::string("task panicked: ") + e.what();
    } catch (...) {
        return "task panicked";
    }
}

} // namespace platform::host
