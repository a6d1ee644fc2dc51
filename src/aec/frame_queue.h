// The bounded queue between the capture threads and the junction's worker.
#pragma once

#include "aec/aec.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace aec {

// One packet on its way from a capture callback to the worker.
struct AecFrame {
    std::vector<float> samples;     // interleaved when stereo
    std::uint64_t timestamp_ns = 0; // capture time of the first sample; 0 = unstamped
    std::uint8_t source = kSourceMicrophone;
    std::uint8_t channels = 1;
};

// A bounded multi-producer multi-consumer queue without locks (a ring of cells, each with
// a sequence number that says whose turn it is). A push onto a full queue takes the oldest
// frame out to make room, so the newest `capacity` frames always survive and a pusher
// never waits for the consumer.
class AecQueue {
  public:
    static constexpr std::size_t kCapacity = 256;

    explicit AecQueue(std::size_t capacity = kCapacity); // a power of two
    AecQueue(const AecQueue&) = delete;
    AecQueue& operator=(const AecQueue&) = delete;

    // Answers how many of the oldest frames were taken out to make room (0 or 1 unless
    // several threads push at once).
    std::size_t push(AecFrame frame);
    std::optional<AecFrame> pop();

  private:
    struct Cell {
        std::atomic<std::size_t> sequence;
        AecFrame frame;
    };
    bool try_push(AecFrame& frame);

    const std::size_t mask_;
    std::unique_ptr<Cell[]> cells_;
    alignas(64) std::atomic<std::size_t> head_{0}; // next cell to pop
    alignas(64) std::atomic<std::size_t> tail_{0}; // next cell to push
};

} // namespace aec
