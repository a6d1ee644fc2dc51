// The echo-cancellation junction: joins the microphone (near end) and the system audio (far
// end reference) into one echo-cancelled microphone stream on a page's channel.
//
// While a junction runs, both capture callbacks hand every packet to aec_feed. A worker
// thread ("aec-junction-<generation>") lines the two streams up by their capture timestamps,
// runs the AEC3 canceller on 10 ms blocks at 48 kHz and sends each finished stretch of clean
// microphone audio as a JSON array. Without a canceller it passes the microphone through.
#pragma once

#include "platform/host/channel.h"
#include "support/result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace aec {

// AudioSource tags: which capture a packet comes from.
inline constexpr std::uint8_t kSourceMicrophone = 0;
inline constexpr std::uint8_t kSourceSystemAudio = 1; // the far-end reference

// Command bodies; quick, they only take short locks and never wait for the worker.

// Starts a junction (stopping a running one first) and answers its generation: the
// replaced junction's plus 1, or 1 after a time without one.
support::Result<nlohmann::json> start_echo_cancel(platform::host::ChannelPtr clean_channel);
// Stops the junction when generation is absent or its own; answers null. The worker handles
// the frames already queued and ends by itself.
support::Result<nlohmann::json> stop_echo_cancel(std::optional<std::uint64_t> generation);
// Stops the junction when its clean channel is closed (its page is gone); answers null.
support::Result<nlohmann::json> stop_echo_cancel_of_closed_channel();
// Waits until every worker, the replaced ones still draining included, has ended; false
// when one still runs at the limit.
bool wait_for_workers(std::chrono::milliseconds limit);
// The statistics the worker last published, keys in their fixed order.
support::Result<nlohmann::ordered_json> echo_cancel_stats();
// What the window shows beyond those statistics, published with them:
// {"generation", "echo_reduction_db"} (null while the far end is quiet).
support::Result<nlohmann::ordered_json> echo_cancel_measures();

// Offers one capture packet to the junction: source 0 microphone, 1 system audio;
// sample_count samples (interleaved when stereo) of channels 1 or 2; the capture time of the
// first sample in nanoseconds (0 = unknown). Copies the samples. Called on capture threads,
// also on both at once: it never waits for the commands' lock, and it loses a frame only when
// the junction's queue is full (its oldest frame, counted as an overflow).
void aec_feed(std::uint8_t source, const float* samples, std::uint64_t sample_count,
              std::uint32_t channels, std::uint64_t timestamp_ns);

// The name of the worker thread of a generation: "aec-junction-<generation>". Linux keeps 15
// bytes of a thread name, which holds generations up to 99; from 100 on the thread is named
// "aec-j-<generation>" (with the generation's last 9 digits past 999999999) so that the
// generation stays whole.
std::string worker_thread_name(std::uint64_t generation);

// Starts the worker thread with the given name; answers 0, or the system's error number when
// no thread could be made. Replaceable so that a test can make thread creation fail.
using WorkerSpawner = std::function<int(const std::string& name, std::function<void()> body)>;
void set_worker_spawner(WorkerSpawner spawner); // an empty function puts the real one back

} // namespace aec
