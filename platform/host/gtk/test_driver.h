// A driver for end-to-end tests and benchmarks, linked only into test programs: it reads
// lines "<label>\t<function body>" from standard input, runs each body as an async function
// in that window's page, and prints "RESULT <json>" or "ERROR <text>" on standard output.
// "READY <main page's address>" is printed once every window's page has loaded. The line
// "@restart" asks the host to restart the program.
// A line "@html\t<label>\t<address>\t<html>" shows the HTML as the window's top document at
// that address instead (a page of one of our origins that holds frames of other origins, which
// the embedded pages do not; or a page of another origin, which the host would otherwise keep
// out of its windows), and prints "RESULT true" once it has loaded.
// "@stall\tstart" and "@stall\tstop" watch the main loop in between and answer its longest
// stall in milliseconds (for benchmarks of what a call costs the main thread).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;

namespace platform::host::gtk {

using ViewLookup = std::function<WebKitWebView*(std::string_view label)>;

// Set on a view (as object data) while the driver shows a page of another origin in it: the
// host then lets that load through.
inline constexpr const char* kPagePolicyAside = "norvane-test-page-policy-aside";

// Called by the host once setup is done. The program's own build has an empty one.
void install_test_driver(ViewLookup views, std::vector<std::string> labels,
                         std::function<void()> restart = nullptr);

// The self-updater's settings (JSON text) a test gives the program in place of the
// configuration's, from NORVANE_TEST_UPDATER_SETTINGS; the program's own build has none.
std::optional<std::string> test_updater_settings();

} // namespace platform::host::gtk
