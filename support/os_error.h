// Operating-system errors as the user reads them: the system's message, then
// " (os error N)".
#pragma once

#include <string>

namespace support {

std::string os_error_text(int errnum);

// "Not found" in the sense of the store: the path or one of its folders is missing.
bool is_not_found_errno(int errnum);

} // namespace support
