// The one way files of the two stores are written: through a temporary sibling that is
// flushed and then renamed over the target, so that after a crash the target holds either
// its old or its new content, never a mix.
#pragma once

#include "support/result.h"

#include <cstdint>
#include <filesystem>
#include <span>

namespace recording_store {

// Writes bytes to target. Missing folders above the target are created (private to the
// user) and made durable with it. Failure texts, by step: "bad path", "mkdir failed: {}",
// "create tmp failed: {}", "write failed: {}", "fsync failed: {}", "rename failed: {}".
// After a failure the target is untouched, and a temporary file this write had opened is
// removed again. A failed flush of the folder after the rename is logged on standard error
// and is not a failure.
//
// Writes of the same target are serialised here, since they share one temporary path;
// writes of different targets run side by side.
support::Result<void> durable_write(const std::filesystem::path& target,
                                    std::span<const std::uint8_t> bytes);

// The temporary sibling of target: its last extension replaced by "tmp" (manifest.json
// -> manifest.tmp), or ".tmp" appended to a name without one.
std::filesystem::path temporary_path_for(const std::filesystem::path& target);

} // namespace recording_store
