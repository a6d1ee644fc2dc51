/*
 * Drives the program's web views from standard input, one command per line, and answers on
 * standard output. install_test_driver allocates the one Driver that the timer and input callbacks
 * share, and a timer polls until the labelled views have loaded; standard input is watched only
 * after that. on_stdin cuts the input into lines and run_line picks a handler by prefix. Answers
 * to scripts and HTML loads come later from WebKit callbacks on the main loop and carry no label,
 * so a sender that needs to match them waits for one before sending the next command.
 */
#include "platform/host/gtk/test_driver.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <glib-unix.h>
#include <string>
#include <webkit2/webkit2.h>

namespace platform::host::gtk {

namespace {

struct Driver {
    ViewLookup views;
    std::vector<std::string> labels;
    std::function<void()> restart;
    // Input after the last newline; a line split over two reads is completed here.
    std::string pending;
    // The longest stall of the main loop while it is watched (see watch_stalls).
    guint stall_source = 0;
    // Both times are in microseconds of the monotonic clock.
    gint64 last_tick = 0;
    gint64 longest_gap = 0;
};

void answer(const char* kind, const std::string& text) {
    // Flushed each time, because output to a pipe is buffered and the reader would otherwise wait
    // for an answer that is still held here.
    std::printf("%s %s\n", kind, text.c_str());
    std::fflush(stdout);
}

void on_result(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
    if (value == nullptr) {
        answer("ERROR", error->message);
        g_error_free(error);
        return;
    }
    // undefined has no JSON form, so a body that returns nothing answers null. The conversion
    // itself can also yield no text, which the next line covers.
    char* json = jsc_value_is_undefined(value) ? g_strdup("null") : jsc_value_to_json(value, 0);
    answer("RESULT", json ? json : "null");
    g_free(json);
    g_object_unref(value);
}

// The host keeps its windows on pages of our origins; a test that shows a page of another
// origin in one sets that rule aside for this one load.
void set_page_policy_aside(WebKitWebView* view, bool aside) {
    // The view pointer serves only as a non-null mark; storing null removes it again.
    g_object_set_data(G_OBJECT(view), kPagePolicyAside, aside ? view : nullptr);
}

void on_html_loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    set_page_policy_aside(view, false);
    // Without this, each later load in the view would print another RESULT. The match is by
    // function and data, so the null here must equal the data given when connecting.
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_html_loaded), nullptr);
    answer("RESULT", "true");
}

void show_html(Driver& driver, const std::string& fields) {
    auto first = fields.find('\t');
    // With "main\tA\t<p>", first is 4 and second is 6, so the address is the one character at 5
    // and the HTML starts at 7. Further tabs belong to the HTML.
    auto second = first == std::string::npos ? first : fields.find('\t', first + 1);
    if (second == std::string::npos) {
        answer("ERROR", "expected @html\\t<label>\\t<address>\\t<html>");
        return;
    }
    WebKitWebView* view = driver.views(std::string_view(fields).substr(0, first));
    if (view == nullptr) {
        answer("ERROR", "no window " + fields.substr(0, first));
        return;
    }
    std::string address = fields.substr(first + 1, second - first - 1);
    // The handler and the mark are both in place before the load starts, so its policy decision
    // and its events find them.
    g_signal_connect(view, "load-changed", G_CALLBACK(on_html_loaded), nullptr);
    set_page_policy_aside(view, true);
    webkit_web_view_load_html(view, fields.c_str() + second + 1, address.c_str());
}

gboolean on_stall_tick(gpointer data) {
    auto* driver = static_cast<Driver*>(data);
    gint64 now = g_get_monotonic_time();
    driver->longest_gap = std::max(driver->longest_gap, now - driver->last_tick);
    driver->last_tick = now;
    return G_SOURCE_CONTINUE;
}

// "@stall\tstart" ticks a timer every millisecond at high priority; "@stall\tstop" ends it
// and answers the longest time between two ticks in milliseconds: how long the main loop
// was held by anything else meanwhile (a tick late by more than its period).
void watch_stalls(Driver& driver, const std::string& what) {
    if (what == "start") {
        // A second start replaces the running timer and measures afresh.
        if (driver.stall_source != 0)
            g_source_remove(driver.stall_source);
        driver.last_tick = g_get_monotonic_time();
        driver.longest_gap = 0;
        driver.stall_source =
            g_timeout_add_full(G_PRIORITY_HIGH, 1, on_stall_tick, &driver, nullptr);
        answer("RESULT", "null");
    } else if (what == "stop" && driver.stall_source != 0) {
        g_source_remove(driver.stall_source);
        driver.stall_source = 0;
        // One last tick by hand counts the time since the timer last ran, so a stall that lasted
        // right up to this command is included.
        on_stall_tick(&driver);
        // Microseconds to milliseconds: a gap of 12500 is answered as "12.500000".
        answer("RESULT", std::to_string(static_cast<double>(driver.longest_gap) / 1000.0));
    } else {
        answer("ERROR", "expected @stall\\tstart or @stall\\tstop after a start");
    }
}

void run_line(Driver& driver, const std::string& line) {
    if (line.rfind("@restart", 0) == 0 && driver.restart) {
        // Answered first, since the process may be gone once restart has run.
        answer("RESULT", "null");
        driver.restart();
        return;
    }
    if (line.rfind("@html\t", 0) == 0)
        return show_html(driver, line.substr(6));
    if (line.rfind("@stall\t", 0) == 0)
        return watch_stalls(driver, line.substr(7));
    auto tab = line.find('\t');
    if (tab == std::string::npos) {
        answer("ERROR", "expected <label>\\t<body>");
        return;
    }
    WebKitWebView* view = driver.views(std::string_view(line).substr(0, tab));
    if (view == nullptr) {
        answer("ERROR", "no window " + line.substr(0, tab));
        return;
    }
    std::string body = line.substr(tab + 1);
    // The -1 says that the body ends at its null byte, and the null world name selects the page's
    // own script world. The outcome is printed by on_result.
    webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr,
                                                   nullptr, nullptr, on_result, nullptr);
}

gboolean on_stdin(gint fd, GIOCondition, gpointer data) {
    auto* driver = static_cast<Driver*>(data);
    char buffer[65536];
    ssize_t got = read(fd, buffer, sizeof buffer);
    // Zero is the end of input and a negative count an error; both end the watch, while the
    // program runs on.
    if (got <= 0)
        return G_SOURCE_REMOVE;
    driver->pending.append(buffer, static_cast<std::size_t>(got));
    // One read may bring several lines or part of one: "a\nb\nc" runs a and b and leaves c
    // pending.
    for (auto end = driver->pending.find('\n'); end != std::string::npos;
         end = driver->pending.find('\n')) {
        std::string line = driver->pending.substr(0, end);
        driver->pending.erase(0, end + 1);
        run_line(*driver, line);
    }
    return G_SOURCE_CONTINUE;
}

gboolean when_loaded(gpointer data) {
    auto* driver = static_cast<Driver*>(data);
    for (const auto& label : driver->labels) {
        WebKitWebView* view = driver->views(label);
        // A label without a view does not hold up READY. A view with no address yet has not begun
        // its load, so it counts as still loading.
        if (view != nullptr &&
            (webkit_web_view_is_loading(view) || webkit_web_view_get_uri(view) == nullptr))
            return G_SOURCE_CONTINUE;
    }
    WebKitWebView* main = driver->views("main");
    answer("READY", main && webkit_web_view_get_uri(main) ? webkit_web_view_get_uri(main) : "");
    g_unix_fd_add(0, G_IO_IN, on_stdin, driver);
    return G_SOURCE_REMOVE;
}

} // namespace

void install_test_driver(ViewLookup views, std::vector<std::string> labels,
                         std::function<void()> restart) {
    auto* driver = new Driver{std::move(views),
                              std::move(labels),
                              std::move(restart),
                              {}}; // lives as long as the program
    g_timeout_add(20, when_loaded, driver);
}

} // namespace platform::host::gtk

namespace platform::host::gtk {

std::optional<std::string> test_updater_settings() {
    const char* given = std::getenv("NORVANE_TEST_UPDATER_SETTINGS");
    // An empty variable counts as unset.
    if (given == nullptr || given[0] == '\0')
        return std::nullopt;
    return std::string(given);
}

} // namespace platform::host::gtk
