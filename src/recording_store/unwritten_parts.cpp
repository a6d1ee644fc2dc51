/*
 * Keeps failed chunks in a mutex-guarded set, so repeated failures of one chunk count once and one
 * success clears them.
 */
#include "recording_store/unwritten_parts.h"

namespace recording_store {

void UnwrittenParts::note_write(const std::string& session_id, std::uint32_t index, bool written) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (written)
        held_.erase({session_id, index});
    else
        held_.insert({session_id, index});
}

void UnwrittenParts::forget_session(const std::string& session_id) {
    std::lock_guard<std::mutex> hold(mutex_);
    // Pairs sort by session first, so this range covers exactly one session's indexes.
    held_.erase(held_.lower_bound({session_id, 0}), held_.upper_bound({session_id, UINT32_MAX}));
}

bool UnwrittenParts::any() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return !held_.empty();
}

} // namespace recording_store
