// Decodes the program's WebM parts with GStreamer's Matroska demuxer and Opus decoder (a
// reader that is not ours), for tests that check what was stored.
#pragma once

#include "support/wav.h"

#include <filesystem>
#include <optional>

namespace test_support {

// The part's sound as 16-bit PCM; nothing when it does not decode.
std::optional<Wav> decode_webm(const std::filesystem::path& file);

} // namespace test_support
