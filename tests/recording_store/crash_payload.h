// What the crash writer stores: every chunk and manifest is a function of one generation
// number that it carries, so a reader can tell a whole file from a torn or mixed one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace crash_test {

inline constexpr const char* kSession = "crash-session";
inline constexpr std::uint32_t kChunkSlots = 6;

inline std::vector<std::uint8_t> chunk_for(std::uint64_t generation) {
    std::size_t size = 8 + (generation * 7919) % 300000;
    std::vector<std::uint8_t> bytes(size);
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<std::uint8_t>(generation >> (8 * i));
    std::uint64_t state = generation * 0x9E3779B97F4A7C15ull + 1;
    for (std::size_t i = 8; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        bytes[i] = static_cast<std::uint8_t>(state);
    }
    return bytes;
}

inline std::uint64_t generation_of(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t generation = 0;
    for (int i = 0; i < 8 && i < static_cast<int>(bytes.size()); ++i)
        generation |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    return generation;
}

inline std::string manifest_for(std::uint64_t generation) {
    return R"({"generation":)" + std::to_string(generation) + R"(,"padding":")" +
           std::string(generation % 20000, 'p') + R"("})";
}

} // namespace crash_test
