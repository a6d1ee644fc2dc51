// Other processes as the system's code asks about them: open one by its id for a limited
// query, and read the full path of its executable. Closing a handle is destroying it.
//
// Backends: sim/ (a table of processes, for tests) and linux/ (/proc).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform::system {

// Win32 error codes of the two calls.
namespace process_error {
inline constexpr std::uint32_t success = 0;
inline constexpr std::uint32_t access_denied = 5;
inline constexpr std::uint32_t gen_failure = 31;
inline constexpr std::uint32_t invalid_parameter = 87;
inline constexpr std::uint32_t insufficient_buffer = 122;
} // namespace process_error

// PROCESS_QUERY_LIMITED_INFORMATION
inline constexpr std::uint32_t kProcessQueryLimitedInformation = 0x1000;

class ProcessHandle {
  public:
    virtual ~ProcessHandle() = default;
};

class ProcessApi {
  public:
    virtual ~ProcessApi() = default;
    // OpenProcess: invalid_parameter when there is no such process.
    virtual std::uint32_t open_process(std::uint32_t access, std::uint32_t process_id,
                                       std::unique_ptr<ProcessHandle>* out) = 0;
    // QueryFullProcessImageNameW into capacity UTF-16 units (the terminating NUL included):
    // insufficient_buffer when the path does not fit.
    virtual std::uint32_t query_full_process_image_name(const ProcessHandle& process,
                                                        std::uint32_t capacity,
                                                        std::u16string* path) = 0;
};

// Knows no process: every open answers invalid_parameter.
std::shared_ptr<ProcessApi> no_processes();

} // namespace platform::system
