#include "platform/host/gtk/page_link.h"

#include "platform/host/gtk/web_extension/extension.h"

#include <cmath>
#include <cstdio>
#include <glib.h>
#include <webkit2/webkit2.h>

namespace platform::host::gtk {

namespace {

// How long the first message of a batch waits for others. The page keeps a second of audio
// before it mixes and encodes, and draws its meters five times a second, so a batch every
// 100 ms delays nothing a person sees while it keeps the evaluations few (and leaves a busy
// page most of that second); a page that is not shown draws no meters, and a batch every
// 250 ms still reaches it well within that second.
constexpr guint kShownBatchMs = 100;
constexpr guint kHiddenBatchMs = 250;
// A page whose process is stopped or stuck takes nothing, and WebKit keeps every message for
// it until it runs again, when the page records what was captured meanwhile. Samples beyond
// this much in flight (about two minutes of a recording's three streams) are dropped instead:
// the page finds the hole in the capture dates and notes it in the recording.
constexpr std::size_t kMaxSampleBytesInFlight = std::size_t{64} << 20;

// What a batch's completion gives back: WebKit finishes the send once the page has handled
// the message (its handler keeps no reference and sends no reply).
struct SentBatch {
    std::shared_ptr<PageLink> link;
    std::size_t sample_bytes;
};

void on_batch_taken(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<SentBatch> sent(static_cast<SentBatch*>(data));
    GError* error = nullptr;
    // Handled without a reply reads as an error here; a dead web process finishes it too.
    if (WebKitUserMessage* reply =
            webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error))
        g_object_unref(reply);
    g_clear_error(&error);
    sent->link->batch_taken(sent->sample_bytes);
}

} // namespace

void PageLink::post(std::uint64_t page, std::uint64_t channel, std::string json_text) {
    queue(Message{page, channel, std::move(json_text), false});
}

void PageLink::post_samples(std::uint64_t page, std::uint64_t channel,
                            std::span<const float> samples, std::uint64_t captured_ns) {
    if (!is_open(page))
        return;
    // Float32Array reads the bytes in the machine's own order, the order they are in here.
    std::string bytes(samples.size() * sizeof(float), '\0');
    auto* out = reinterpret_cast<float*>(bytes.data());
    for (std::size_t i = 0; i < samples.size(); ++i)
        out[i] = std::isfinite(samples[i]) ? samples[i] : 0.0f;
    queue(Message{page, channel, std::move(bytes), true, captured_ns / 1000});
}

void PageLink::queue(Message message) {
    if (!is_open(message.page))
        return;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        queued_.push_back(std::move(message));
        if (flush_asked_)
            return;
        flush_asked_ = true;
    }
    // The batch holds the link: a window destroyed meanwhile leaves it marked gone, not freed.
    using Self = std::shared_ptr<PageLink>;
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, shown_.load() ? kShownBatchMs : kHiddenBatchMs,
        [](gpointer data) -> gboolean {
            (*static_cast<Self*>(data))->flush();
            return G_SOURCE_REMOVE;
        },
        new Self(shared_from_this()), [](gpointer data) { delete static_cast<Self*>(data); });
}

void PageLink::flush() {
    std::vector<Message> batch;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        batch.swap(queued_);
        flush_asked_ = false;
    }
    if (gone_.load())
        return;
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("a(tbtay)"));
    bool any = false;
    std::size_t sample_bytes = 0;
    const bool full = in_flight_ >= kMaxSampleBytesInFlight;
    if (full != dropping_) {
        dropping_ = full;
        std::fprintf(stderr,
                     full ? "[norvane] a page takes no messages: its audio is dropped until it "
                            "runs again\n"
                          : "[norvane] the page takes messages again\n");
    }
    for (auto& message : batch)
        if (message.page == page_.load() && !(full && message.samples)) {
            if (message.samples)
                sample_bytes += message.payload.size();
            auto* held = new std::string(std::move(message.payload));
            GVariant* payload = g_variant_new_from_data(
                G_VARIANT_TYPE_BYTESTRING, held->data(), held->size(), TRUE,
                [](gpointer data) { delete static_cast<std::string*>(data); }, held);
            g_variant_builder_add(&items, "(tbt@ay)", static_cast<guint64>(message.channel),
                                  message.samples ? TRUE : FALSE,
                                  static_cast<guint64>(message.captured_us), payload);
            any = true;
        }
    if (!any) {
        g_variant_builder_clear(&items);
        return;
    }
    in_flight_ += sample_bytes;
    webkit_web_view_send_message_to_page(
        view_, webkit_user_message_new(kChannelMessage, g_variant_builder_end(&items)), nullptr,
        on_batch_taken, new SentBatch{shared_from_this(), sample_bytes});
}

} // namespace platform::host::gtk
