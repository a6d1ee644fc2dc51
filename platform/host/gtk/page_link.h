// What reaches one window's page from other threads: channel messages, gathered as they come
// and sent from the main thread as one message to the page per batch (a capture sends a
// packet every few milliseconds; one delivery each cost both processes more than the audio
// itself). The program's module in the web process hands each to the page's channel. Audio
// samples travel as the bytes of their 32-bit floats, which the page gets as a Float32Array:
// reading a JSON array of numbers cost the page more than all the rest of a recording, and
// their base64 in a script a good part of what was left. Beside them goes when the packet's
// first sample was captured, in microseconds on the clock of every capture (0 when unknown), so
// that the page places the samples of all streams by when they were captured rather than by
// when they arrived. Each message belongs to the page that was shown when its channel was
// made; a page that has been replaced or whose web process died gets nothing more, and its
// channels read as closed.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;

namespace platform::host::gtk {

class PageLink : public std::enable_shared_from_this<PageLink> {
  public:
    explicit PageLink(WebKitWebView* view) : view_(view) {}

    // The page now shown; a channel remembers it when made.
    std::uint64_t page() const { return page_.load(); }
    // Whether that page is still the one shown (from any thread).
    bool is_open(std::uint64_t page) const { return !gone_.load() && page_.load() == page; }

    // Main thread: a new page committed, or the page's web process ended; what was queued for
    // the old one is dropped.
    void next_page() { page_.fetch_add(1); }
    // Main thread: the window was destroyed.
    void window_gone() { gone_.store(true); }
    // Main thread: the view was shown or hidden. A hidden page draws nothing, so its
    // messages wait longer and go in fewer, larger batches.
    void set_shown(bool shown) { shown_.store(shown); }

    // Any thread: queues one message (a JSON text) for a channel of the page; the first of a
    // batch asks the main loop to deliver the batch, in the order queued.
    void post(std::uint64_t page, std::uint64_t channel, std::string json_text);
    // Any thread: queues one packet of samples the same way (copied on the calling thread; a
    // sample that is not finite arrives as 0, as null does in the JSON form), captured from
    // `captured_ns` on (see Channel::send_samples).
    void post_samples(std::uint64_t page, std::uint64_t channel, std::span<const float> samples,
                      std::uint64_t captured_ns);

    // Main thread: the page has handled a batch that carried this many bytes of samples.
    void batch_taken(std::size_t sample_bytes) { in_flight_ -= std::min(in_flight_, sample_bytes); }

  private:
    struct Message {
        std::uint64_t page;
        std::uint64_t channel;
        std::string payload; // the JSON text, or the samples' bytes
        bool samples;
        std::uint64_t captured_us = 0; // samples only
    };
    void queue(Message message);
    void flush();

    WebKitWebView* view_; // used on the main thread only, while the window lives
    std::atomic<std::uint64_t> page_{0};
    std::atomic<bool> gone_{false};
    std::atomic<bool> shown_{true};
    std::mutex mutex_;
    std::vector<Message> queued_;
    bool flush_asked_ = false;
    // Bytes of samples sent that the page has not taken yet (main thread only).
    std::size_t in_flight_ = 0;
    bool dropping_ = false;
};

} // namespace platform::host::gtk
