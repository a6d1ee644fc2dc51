#include "support/os_error.h"

#include <cerrno>
#include <cstring>

namespace support {

std::string os_error_text(int errnum) {
    char buffer[256];
    // GNU strerror_r may answer a static text instead of filling the buffer.
    const char* message = strerror_r(errnum, buffer, sizeof buffer);
    return std::string(message) + " (os error " + std::to_string(errnum) + ")";
}

bool is_not_found_errno(int errnum) { return errnum == ENOENT || errnum == ENOTDIR; }

} // namespace support
