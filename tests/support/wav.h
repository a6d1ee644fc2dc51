// Reads the 16-bit PCM WAV files that the tests' tools write (GStreamer's wavenc, espeak-ng).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace test_support {

struct Wav {
    int channels = 0;
    int rate = 0;
    std::vector<std::int16_t> samples; // interleaved
    std::size_t frames() const { return channels ? samples.size() / channels : 0; }
};

// The samples of the file's "data" chunk, found by walking its chunks: writers put other
// chunks before it and after it (wavenc ends with a LIST chunk), which are no audio. A data
// size beyond the end of the file (a writer that could not go back to fill it in) means
// "up to the end". Nothing for what is not a 16-bit PCM WAV file.
std::optional<Wav> parse_wav(std::string_view bytes);

// Writes a 16-bit PCM WAV file of `frames` frames of a sine tone at half scale, the same on
// every channel, a block at a time (a file of any length, without holding it). False when
// the file cannot be written.
bool write_tone_wav(const std::filesystem::path& path, int rate, int channels, std::uint64_t frames,
                    double frequency);

} // namespace test_support
