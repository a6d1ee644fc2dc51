// The recorded parts whose last write failed: the page holds them and writes them again once
// there is room. The way out of the program asks the page to finish while any is held, so
// that what is still unwritten is tried once more and its loss recorded, never dropped in
// silence. The store itself keeps nothing in memory; only the command arms note outcomes here.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace recording_store {

class UnwrittenParts {
  public:
    // The outcome of one chunk write: a failure holds the part, a success releases it.
    void note_write(const std::string& session_id, std::uint32_t index, bool written);
    // A deleted session has nothing left to write.
    void forget_session(const std::string& session_id);
    bool any() const;

  private:
    mutable std::mutex mutex_;
    std::set<std::pair<std::string, std::uint32_t>> held_;
};

} // namespace recording_store
