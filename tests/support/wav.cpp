/*
 * Parses 16-bit PCM WAV data from memory and writes sine tones as WAV files. Reading walks the
 * chunks and stops at the first "data" chunk, which must come after a usable "fmt " chunk. Writing
 * puts a fixed 44-byte header first, then the samples in blocks.
 */
#include "support/wav.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

namespace test_support {

namespace {

// Copies the bytes as they lie, so the result is right on a little-endian host. The caller makes
// sure that four bytes are there.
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
            // Only format tag 1 (PCM) with 16 bits per sample is accepted.
            if (size < 16 || body + 16 > bytes.size() || le16(bytes, body) != 1 ||
                le16(bytes, body + 14) != 16)
                return std::nullopt;
            wav.channels = le16(bytes, body + 2);
            wav.rate = static_cast<int>(le32(bytes, body + 4));
            have_format = wav.channels > 0;
        } else if (id == "data") {
            if (!have_format)
                return std::nullopt;
            // A size of 0xFFFFFFFF with 1000 bytes left gives 500 samples.
            const std::size_t length = std::min(size, bytes.size() - body) / 2;
            // Cuts an incomplete last frame: 501 stereo samples become 500.
            wav.samples.resize(length - length % wav.channels);
            std::memcpy(wav.samples.data(), bytes.data() + body, wav.samples.size() * 2);
            return wav;
        }
        // Chunks are padded to an even length: one of 5 bytes at 12 has its body at 20, and the
        // next starts at 26.
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

bool write_tone_wav(const std::filesystem::path& path, int rate, int channels, std::uint64_t frames,
                    double frequency) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::uint64_t data = frames * channels * 2;
    auto put = [&](std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    out.write("RIFF", 4);
    // Counts what follows this field: 4 for "WAVE", 24 for the format chunk and 8 for the data
    // header, plus the samples.
    put(36 + data, 4);
    out.write("WAVEfmt ", 8);
    put(16, 4);
    put(1, 2);
    put(static_cast<std::uint64_t>(channels), 2);
    put(static_cast<std::uint64_t>(rate), 4);
    put(static_cast<std::uint64_t>(rate) * channels * 2, 4);
    put(static_cast<std::uint64_t>(channels) * 2, 2);
    put(16, 2);
    out.write("data", 4);
    put(data, 4);
    std::vector<std::int16_t> block;
    constexpr std::uint64_t kBlockFrames = 65536;
    for (std::uint64_t at = 0; at < frames && out; at += kBlockFrames) {
        const std::uint64_t count = std::min(kBlockFrames, frames - at);
        block.clear();
        for (std::uint64_t i = 0; i < count; ++i) {
            // Taken from the absolute frame number, so the wave runs on smoothly across blocks. At
            // 48000 Hz, frame 12 of a 1000 Hz tone has phase 0.25, the peak of 16384.
            const double phase = std::fmod(double(at + i) * frequency / rate, 1.0);
            const auto sample =
                static_cast<std::int16_t>(std::lround(16384 * std::sin(2 * M_PI * phase)));
            block.insert(block.end(), static_cast<std::size_t>(channels), sample);
        }
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(block.size() * sizeof(std::int16_t)));
    }
    return static_cast<bool>(out.flush());
}

} // namespace test_support
