#include "support/wav.h"

#include <algorithm>
#include <cstring>

namespace test_support {

namespace {

std::uint32_t le32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

std::uint16_t le16(std::string_view bytes, std::size_t at) {
    std::uint16_t value = 0;
    std::memcpy(&value, bytes.data() + at, 2);
    return value;
}

} // namespace

std::optional<Wav> parse_wav(std::string_view bytes) {
    if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE")
        return std::nullopt;
    Wav wav;
    bool have_format = false;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string_view id = bytes.substr(at, 4);
        const std::size_t size = le32(bytes, at + 4), body = at + 8;
        if (id == "fmt ") {
            if (size < 16 || body + 16 > bytes.size() || le16(bytes, body) != 1 ||
                le16(bytes, body + 14) != 16)
                return std::nullopt;
            wav.channels = le16(bytes, body + 2);
            wav.rate = static_cast<int>(le32(bytes, body + 4));
            have_format = wav.channels > 0;
        } else if (id == "data") {
            if (!have_format)
                return std::nullopt;
            const std::size_t length = std::min(size, bytes.size() - body) / 2;
            wav.samples.resize(length - length % wav.channels);
            std::memcpy(wav.samples.data(), bytes.data() + body, wav.samples.size() * 2);
            return wav;
        }
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

} // namespace test_support
