// The edge of a command body: whatever is thrown inside (an allocation that fails, a
// library that throws) becomes the body's error answer instead of leaving the task.
#pragma once

#include "support/result.h"

#include <exception>
#include <new>
#include <string>

namespace recording_store {

template <class F> auto guard_body(F&& body) noexcept -> decltype(body()) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return support::make_error("out of memory");
    } catch (const std::exception& failure) {
        return support::make_error(std::string("unexpected failure: ") + failure.what());
    } catch (...) {
        return support::make_error("unexpected failure");
    }
}

} // namespace recording_store
