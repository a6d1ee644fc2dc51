#pragma once

#include <string>
#include <string_view>

namespace support {

// Linux keeps at most 15 bytes of a thread's name; longer names are cut there.
inline constexpr std::size_t kMaxThreadNameBytes = 15;

std::string fit_thread_name(std::string_view name);
void set_current_thread_name(std::string_view name);

} // namespace support
