// The program's part of its web processes, loaded by WebKit into each: the web process's end
// of the long calls, and of the channel messages that the host sends its pages.
//
// Long calls. A long call (a recorded part, an imported file) would otherwise cross from the page
// to the host as script-message text, which WebKit turns into script values on the host's main
// thread, or as a request body, which it carries through several more hops. Here the top
// document of one of our embedded pages gets one function, which copies the call's text and
// byte arrays into an anonymous memory file and sends the host its descriptor in a user
// message; the host's answer comes back as the reply to that message.
//
// Only the main frame of a document of our embedded pages' origin gets the function: a frame
// of another origin, a sandboxed or data: frame, cannot reach the top document's globals. The
// host checks again, against the view's own address, before it runs anything.
//
// Channel messages: the host's batches of messages and audio samples for the page's channels
// arrive as user messages, each message handed to the page's own delivery function: samples
// as a Float32Array of their bytes, neither turned into text nor parsed as a script.
#include "platform/host/gtk/web_extension/extension.h"

#include <cerrno>
#include <cstring>
#include <gio/gunixfdlist.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <webkit2/webkit-web-extension.h>

namespace {

using platform::host::gtk::kChannelFunction;
using platform::host::gtk::kChannelMessage;
using platform::host::gtk::kHandOverFunction;
using platform::host::gtk::kLongCallMessage;

// Memory files that the host has read and answered, kept for the next call: writing into
// pages a file already has costs a fraction of making new ones. Only a few, and only small
// ones, are kept.
class MemoryFiles {
  public:
    ~MemoryFiles() {
        for (int fd : idle_)
            close(fd);
    }

    // A file of at least `size` bytes, or -1.
    int take(std::size_t size) {
        int fd = -1;
        if (!idle_.empty()) {
            fd = idle_.back();
            idle_.pop_back();
        } else {
            fd = memfd_create("norvane-long-call", MFD_CLOEXEC);
        }
        if (fd < 0)
            return -1;
        struct stat status {};
        if (fstat(fd, &status) != 0 || (static_cast<std::size_t>(status.st_size) < size &&
                                        ftruncate(fd, static_cast<off_t>(size)) != 0)) {
            close(fd);
            return -1;
        }
        return fd;
    }

    void give_back(int fd) {
        struct stat status {};
        if (idle_.size() < kKept && fstat(fd, &status) == 0 && status.st_size <= kLargestKept)
            idle_.push_back(fd);
        else
            close(fd);
    }

  private:
    static constexpr std::size_t kKept = 2;
    static constexpr off_t kLargestKept = 4 << 20;
    std::vector<int> idle_;
};

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using ContextPtr = std::unique_ptr<JSCContext, ObjectUnref>;
using ValuePtr = std::unique_ptr<JSCValue, ObjectUnref>;

// What the program told the extension when it started (the origin of the embedded pages, and
// every origin of our pages), and the memory files: one for the life of the web process.
struct Setup {
    WebKitWebExtension* extension;
    std::string embedded_origin;
    std::vector<std::string> origins;
    MemoryFiles files;
    // The script context of each page's main document while that is one of ours, by page id.
    std::map<guint64, ContextPtr> documents;
};

// A page by its id, which the function it got and its weak reference hold: the page may go
// first.
struct PageRef {
    Setup* setup;
    guint64 page_id;
};

// A call on its way: the page's callback and the memory file to give back.
struct Pending {
    Setup* setup;
    JSCValue* done;
    int fd;
};

bool of_origin(const char* uri, std::string_view origin) {
    if (uri == nullptr)
        return false;
    std::string_view text(uri);
    return text.size() > origin.size() && text.substr(0, origin.size()) == origin &&
           text[origin.size()] == '/';
}

bool write_at(int fd, const void* data, std::size_t size, off_t offset) {
    const auto* at = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t written = pwrite(fd, at, size, offset);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        at += written;
        size -= static_cast<std::size_t>(written);
        offset += written;
    }
    return true;
}

// The bytes of a Uint8Array (or any typed array) or an ArrayBuffer, or nothing.
// The pointer is good only until the next call into the engine: use it at once.
std::optional<std::string_view> bytes_of(JSCValue* value) {
    gsize size = 0;
    if (jsc_value_is_typed_array(value)) {
        size = jsc_value_typed_array_get_size(value);
        const void* data = jsc_value_typed_array_get_data(value, nullptr);
        return std::string_view(static_cast<const char*>(data), size);
    }
    if (jsc_value_is_array_buffer(value)) {
        const void* data = jsc_value_array_buffer_get_data(value, &size);
        return std::string_view(static_cast<const char*>(data), size);
    }
    return std::nullopt;
}

std::optional<std::size_t> byte_size_of(JSCValue* value) {
    auto bytes = bytes_of(value);
    return bytes ? std::optional<std::size_t>(bytes->size()) : std::nullopt;
}

// Hands the answer to the page's callback: done(ok, payload, bytes), payload a string (the
// JSON text or the error's) or an ArrayBuffer.
void call_back(JSCValue* done, bool ok, JSCValue* payload, bool bytes) {
    ValuePtr result(jsc_value_function_call(done, G_TYPE_BOOLEAN, ok ? TRUE : FALSE, JSC_TYPE_VALUE,
                                            payload, G_TYPE_BOOLEAN, bytes ? TRUE : FALSE,
                                            G_TYPE_NONE));
    jsc_context_clear_exception(jsc_value_get_context(done));
}

void fail(JSCValue* done, const std::string& text) {
    ValuePtr payload(jsc_value_new_string(jsc_value_get_context(done), text.c_str()));
    call_back(done, false, payload.get(), false);
}

ValuePtr payload_of(JSCContext* context, GVariant* body, bool bytes) {
    gsize size = 0;
    const void* data = g_variant_get_fixed_array(body, &size, 1);
    // The page may write into the buffer it gets: a copy of its own.
    if (bytes)
        return ValuePtr(
            jsc_value_new_array_buffer(context, g_memdup2(data, size), size, g_free, nullptr));
    GBytes* text = g_bytes_new(data, size);
    ValuePtr payload(jsc_value_new_string_from_bytes(context, text));
    g_bytes_unref(text);
    return payload;
}

void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    ValuePtr done(pending->done);
    GError* error = nullptr;
    WebKitUserMessage* answer =
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
    // The host is done with the file once it has answered; without an answer it may not be.
    if (answer != nullptr)
        pending->setup->files.give_back(pending->fd);
    else
        close(pending->fd);
    if (answer == nullptr) {
        fail(done.get(), std::string("the host did not answer: ") +
                             (error != nullptr ? error->message : "no reply"));
        g_clear_error(&error);
        return;
    }
    GVariant* parameters = webkit_user_message_get_parameters(answer);
    if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bbay)"))) {
        g_object_unref(answer);
        fail(done.get(), "the host's answer was not understood");
        return;
    }
    gboolean ok = FALSE;
    gboolean bytes = FALSE;
    GVariant* body = nullptr;
    g_variant_get(parameters, "(bb@ay)", &ok, &bytes, &body);
    ValuePtr payload = payload_of(jsc_value_get_context(done.get()), body, bytes);
    g_variant_unref(body);
    g_object_unref(answer);
    call_back(done.get(), ok, payload.get(), bytes);
}

// The call's text in UTF-8 (none for raw bytes) and its byte arrays, written one after the
// other into a memory file of `size` bytes; the file, or -1. Each array is written as soon as
// its bytes are found.
int write_call(MemoryFiles& files, const std::optional<std::string_view>& text,
               const std::vector<ValuePtr>& parts, std::size_t size) {
    int fd = files.take(size);
    if (fd < 0)
        return -1;
    off_t at = 0;
    bool written = !text || write_at(fd, text->data(), text->size(), at);
    at += text ? static_cast<off_t>(text->size()) : 0;
    for (std::size_t i = 0; written && i < parts.size(); ++i) {
        auto bytes = bytes_of(parts[i].get());
        written = bytes && static_cast<std::size_t>(at) + bytes->size() <= size &&
                  write_at(fd, bytes->data(), bytes->size(), at);
        at += bytes ? static_cast<off_t>(bytes->size()) : 0;
    }
    if (!written || static_cast<std::size_t>(at) != size) {
        close(fd);
        return -1;
    }
    return fd;
}

// handOver(name, text, parts, done): sends the call `name` whose arguments are the JSON text
// `text` followed by the byte arrays `parts` that it names, or, with `text` null, the raw
// bytes of the one part. done(ok, payload, bytes) is called with the answer. False when the
// call could not be sent.
gboolean hand_over(JSCValue* name, JSCValue* text_value, JSCValue* parts_value, JSCValue* done,
                   gpointer data) {
    auto* ref = static_cast<PageRef*>(data);
    WebKitWebPage* page = webkit_web_extension_get_page(ref->setup->extension, ref->page_id);
    const bool raw = jsc_value_is_null(text_value);
    if (page == nullptr || !jsc_value_is_string(name) ||
        !(raw || jsc_value_is_string(text_value)) || !jsc_value_is_array(parts_value) ||
        !jsc_value_is_function(done))
        return FALSE;

    std::vector<ValuePtr> parts;
    ValuePtr count(jsc_value_object_get_property(parts_value, "length"));
    const gint32 length = jsc_value_to_int32(count.get());
    std::size_t size = 0;
    for (gint32 i = 0; i < length; ++i) {
        parts.emplace_back(jsc_value_object_get_property_at_index(parts_value, i));
        auto part_size = byte_size_of(parts.back().get());
        if (!part_size)
            return FALSE;
        size += *part_size;
    }
    if (raw && parts.size() != 1)
        return FALSE;
    GBytes* utf8 = raw ? nullptr : jsc_value_to_string_as_bytes(text_value);
    std::optional<std::string_view> text;
    if (utf8 != nullptr) {
        gsize text_size = 0;
        text.emplace(static_cast<const char*>(g_bytes_get_data(utf8, &text_size)), text_size);
        size += text_size;
    }
    int fd = write_call(ref->setup->files, text, parts, size);
    const std::size_t text_length = text ? text->size() : 0;
    if (utf8 != nullptr)
        g_bytes_unref(utf8);
    if (fd < 0)
        return FALSE;

    GUnixFDList* fds = g_unix_fd_list_new();
    if (g_unix_fd_list_append(fds, fd, nullptr) < 0) { // the host gets a copy of its own
        g_object_unref(fds);
        ref->setup->files.give_back(fd);
        return FALSE;
    }
    char* command = jsc_value_to_string(name);
    GVariant* parameters =
        g_variant_new("(sbtt)", command, raw ? TRUE : FALSE, static_cast<guint64>(text_length),
                      static_cast<guint64>(size));
    g_free(command);
    WebKitUserMessage* message =
        webkit_user_message_new_with_fd_list(kLongCallMessage, parameters, fds);
    g_object_unref(fds);
    webkit_web_page_send_message_to_view(
        page, message, nullptr, on_answer,
        new Pending{ref->setup, JSC_VALUE(g_object_ref(done)), fd});
    return TRUE;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer data) {
    auto* setup = static_cast<Setup*>(data);
    if (!webkit_frame_is_main_frame(frame))
        return;
    const char* uri = webkit_frame_get_uri(frame);
    const guint64 page_id = webkit_web_page_get_id(page);
    setup->documents.erase(page_id);
    bool ours = false;
    for (const auto& origin : setup->origins)
        ours = ours || of_origin(uri, origin);
    if (!ours)
        return;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    setup->documents[page_id] = ContextPtr(context); // the reference we were given
    if (!of_origin(uri, setup->embedded_origin))
        return;
    auto* ref = new PageRef{setup, page_id};
    ValuePtr function(jsc_value_new_function(
        context, kHandOverFunction, G_CALLBACK(hand_over), ref,
        [](gpointer data) { delete static_cast<PageRef*>(data); }, G_TYPE_BOOLEAN, 4,
        JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE));
    jsc_context_set_value(context, kHandOverFunction, function.get());
}

// One channel message: the page's __norvane_channel(id, message, samples, capturedUs), the
// message a JSON value or, for samples, a Float32Array of the bytes.
void deliver(JSCContext* context, JSCValue* deliver_function, GVariant* item) {
    guint64 channel = 0;
    gboolean samples = FALSE;
    guint64 captured_us = 0;
    GVariant* payload = nullptr;
    g_variant_get(item, "(tbt@ay)", &channel, &samples, &captured_us, &payload);
    gsize size = 0;
    const void* data = g_variant_get_fixed_array(payload, &size, 1);
    ValuePtr message;
    if (samples) {
        const gsize count = size / sizeof(float);
        message.reset(jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_FLOAT32, count));
        if (count > 0)
            std::memcpy(jsc_value_typed_array_get_data(message.get(), nullptr), data,
                        count * sizeof(float));
    } else {
        std::string json(static_cast<const char*>(data), size);
        message.reset(jsc_value_new_from_json(context, json.c_str()));
    }
    g_variant_unref(payload);
    if (!message) {
        jsc_context_clear_exception(context);
        return;
    }
    ValuePtr result(jsc_value_function_call(deliver_function, G_TYPE_DOUBLE,
                                            static_cast<double>(channel), JSC_TYPE_VALUE,
                                            message.get(), G_TYPE_BOOLEAN, samples, G_TYPE_DOUBLE,
                                            static_cast<double>(captured_us), G_TYPE_NONE));
    jsc_context_clear_exception(context);
}

// A batch of channel messages for the document shown in the page's main frame, when it is one
// of ours.
gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer data) {
    if (std::strcmp(webkit_user_message_get_name(message), kChannelMessage) != 0)
        return FALSE;
    auto* setup = static_cast<Setup*>(data);
    GVariant* batch = webkit_user_message_get_parameters(message);
    auto document = setup->documents.find(webkit_web_page_get_id(page));
    if (document == setup->documents.end() || batch == nullptr ||
        !g_variant_is_of_type(batch, G_VARIANT_TYPE("a(tbtay)")))
        return TRUE;
    JSCContext* context = document->second.get();
    ValuePtr deliver_function(jsc_context_get_value(context, kChannelFunction));
    if (deliver_function && jsc_value_is_function(deliver_function.get())) {
        GVariantIter items;
        g_variant_iter_init(&items, batch);
        while (GVariant* item = g_variant_iter_next_value(&items)) {
            deliver(context, deliver_function.get(), item);
            g_variant_unref(item);
        }
    }
    return TRUE;
}

// Takes the page's channel messages, and forgets its document when it goes.
void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer data) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), data);
    g_object_weak_ref(
        G_OBJECT(page),
        [](gpointer gone, GObject*) {
            std::unique_ptr<PageRef> page(static_cast<PageRef*>(gone));
            page->setup->documents.erase(page->page_id);
        },
        new PageRef{static_cast<Setup*>(data), webkit_web_page_get_id(page)});
}

} // namespace

extern "C" G_MODULE_EXPORT void
webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension, GVariant* data) {
    if (data == nullptr || !g_variant_is_of_type(data, G_VARIANT_TYPE("(sas)")))
        return;
    const char* embedded = nullptr;
    GVariantIter* origins = nullptr;
    g_variant_get(data, "(&sas)", &embedded, &origins);
    // The setup stays for the life of the web process.
    auto* setup = new Setup{extension, embedded, {}, {}, {}};
    const char* origin = nullptr;
    while (g_variant_iter_next(origins, "&s", &origin))
        setup->origins.emplace_back(origin);
    g_variant_iter_free(origins);
    g_signal_connect_data(
        webkit_script_world_get_default(), "window-object-cleared",
        G_CALLBACK(on_window_object_cleared), setup,
        [](gpointer data, GClosure*) { delete static_cast<Setup*>(data); }, GConnectFlags(0));
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), setup);
}
