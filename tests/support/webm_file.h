// Reads a stored part (WebM with Opus audio) back as samples, with GStreamer's Matroska
// demuxer and Opus decoder (gst-launch-1.0).
#pragma once

#include "support/wav.h"

#include <filesystem>
#include <optional>

namespace test_support {

std::optional<Wav> decode_webm(const std::filesystem::path& file);

} // namespace test_support
