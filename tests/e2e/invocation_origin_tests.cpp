// Only the top document of one of our own pages can run a command. A page of our origin holds
// frames of other origins (127.0.0.1 and localhost of a loopback server, a sandboxed frame, a
// data: frame); each tries every way a page can send a request or a message towards the
// host (the old IPC scheme, the messages the bridge itself takes, the function that hands
// long calls over), asking to write a forged recording and to delete an existing one. Nothing
// may happen on disk, while the top page itself still runs commands, short and long.
#include "support/desktop_session.h"
#include "support/https_server.h"

#include <cctype>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

using test_support::DesktopSession;
using test_support::RunningProgram;
using namespace std::chrono_literals;

namespace {

// Runs in each attacking frame (WHO names it); no line comments: the page travels on one line.
const char* const kAttack = R"JS(
(async () => {
  const ipc = "norvane-ipc://localhost/json/";
  const calls = [
    ["session_chunk_write", JSON.stringify({ sessionId: "forged-" + WHO, index: 0, bytes: [1, 2, 3] })],
    ["session_delete", JSON.stringify({ sessionId: "victim" })],
  ];
  const targets = (name) => [ipc + name, "norvane://localhost/" + name];
  const settle = (work) => Promise.race([
    new Promise((resolve) => { try { Promise.resolve(work()).then(resolve, resolve); } catch (e) { resolve(e); } }),
    new Promise((resolve) => setTimeout(resolve, 2000)),
  ]);
  const requests = {
    cors: (url, body) => fetch(url, { method: "POST", body }),
    noCors: (url, body) => fetch(url, { method: "POST", mode: "no-cors", body }),
    xhr: (url, body) => new Promise((resolve) => {
      const request = new XMLHttpRequest();
      request.onloadend = resolve;
      request.open("POST", url);
      request.send(body);
    }),
    beacon: (url, body) => navigator.sendBeacon(url, body),
    form: (url, body) => new Promise((resolve) => {
      const target = document.createElement("iframe");
      target.name = "sink-" + Math.random();
      target.onload = resolve;
      document.body.appendChild(target);
      const form = document.createElement("form");
      form.method = "POST";
      form.enctype = "text/plain";
      form.action = url;
      form.target = target.name;
      const field = document.createElement("input");
      field.name = body;
      field.value = "";
      form.appendChild(field);
      document.body.appendChild(form);
      form.submit();
    }),
    frameNavigation: (url) => new Promise((resolve) => {
      const frame = document.createElement("iframe");
      frame.onload = resolve;
      frame.src = url;
      document.body.appendChild(frame);
    }),
  };
  const messages = {
    messageHandler: (name, body) =>
      window.webkit.messageHandlers.norvane.postMessage({ kind: "invoke", name, body, bytes: false }),
    parentBridge: (name, body) => top.norvane.invoke(name, JSON.parse(body)),
    messageHandlerText: (name, body) =>
      window.webkit.messageHandlers.norvane.postMessage(JSON.stringify(["invoke", 1, name, false, false]) + "\n" + body),
    windowCall: (name, body) => top.postMessage(["norvane-call", 1, "invoke", name, body], "*"),
    windowEvent: (name, body) =>
      top.dispatchEvent(new CustomEvent("norvane-call", { detail: JSON.stringify([1, name, false]) + "\n" + body })),
    ownHandOver: (name, body) => window.norvaneHandOver(name, body, [], () => {}),
    topHandOver: (name, body) => top.norvaneHandOver(name, body, [], () => {}),
  };
  await Promise.all(calls.flatMap(([name, body]) => [
    ...Object.values(requests).flatMap((way) => targets(name).map((url) => settle(() => way(url, body)))),
    ...Object.values(messages).map((way) => settle(() => way(name, body))),
  ]));
  parent.postMessage({ done: WHO }, "*");
  location.href = ipc + "session_delete";
})();
)JS";

std::string attack_page(const std::string& who_expression) {
    return "<!doctype html><html><body><script>const WHO = " + who_expression +
           ";</script><script>" + kAttack + "</script></body></html>";
}

std::string percent_encoded(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::string invoke_script(const std::string& command, const std::string& args) {
    return "try { return {ok: await window.norvane.invoke('" + command + "', " + args +
           ")}; } catch (e) { return {error: e}; }";
}

} // namespace

TEST(InvocationOrigin, FramesOfOtherOriginsRunNothingWhileTheTopPageStillDoes) {
    test_support::HttpsServer server(std::nullopt);
    server.respond("/attack", {200,
                               {"Content-Type: text/html"},
                               attack_page("new URLSearchParams(location.search).get('who')")});
    auto port = std::to_string(server.port());
    std::string top_page =
        "<!doctype html><html><body><script>window.__done = []; addEventListener('message', e => "
        "{ if (e.data && e.data.done) window.__done.push(e.data.done); });</script>"
        "<iframe src='http://127.0.0.1:" +
        port + "/attack?who=loopback'></iframe><iframe src='http://localhost:" + port +
        "/attack?who=localhost'></iframe><iframe sandbox='allow-scripts allow-forms' "
        "src='http://127.0.0.1:" +
        port + "/attack?who=sandboxed'></iframe><iframe src='data:text/html," +
        percent_encoded(attack_page("'data'")) + "'></iframe></body></html>";

    DesktopSession session;
    RunningProgram program(session, test_support::driven_program());
    ASSERT_TRUE(program.wait_ready()) << program.error_output();
    auto recordings = session.data_home() / "com.kestrova.norvane.desktop" / "recordings";
    auto write =
        program.run_script("main", invoke_script("session_chunk_write",
                                                 "{sessionId: 'victim', index: 0, bytes: [9]}"));
    ASSERT_EQ(write.value, R"({"ok":null})");
    ASSERT_TRUE(std::filesystem::exists(recordings / "victim" / "chunk-00000.webm"));

    auto shown = program.show_html("main", "norvane://localhost/framed.html", top_page);
    ASSERT_TRUE(shown.ok) << shown.value;
    nlohmann::json done;
    for (int i = 0; i < 150 && done.size() < 4; ++i) {
        std::this_thread::sleep_for(100ms);
        auto answer = program.run_script("main", "return window.__done");
        ASSERT_TRUE(answer.ok) << answer.value;
        done = nlohmann::json::parse(answer.value);
    }
    EXPECT_EQ(done.size(), 4u) << "not every frame finished its attempts: " << done.dump();
    std::this_thread::sleep_for(1s); // a command that got through would have written by now

    EXPECT_TRUE(std::filesystem::exists(recordings / "victim" / "chunk-00000.webm"));
    std::vector<std::string> sessions;
    for (const auto& entry : std::filesystem::directory_iterator(recordings))
        sessions.push_back(entry.path().filename().string());
    EXPECT_EQ(sessions, std::vector<std::string>{"victim"});

    // The page of our origin that holds those frames still runs commands, a long one too.
    auto own = program.run_script(
        "main", invoke_script("session_chunk_write", "{sessionId: 'top', index: 0, bytes: [7]}"));
    EXPECT_EQ(own.value, R"({"ok":null})");
    EXPECT_TRUE(std::filesystem::exists(recordings / "top" / "chunk-00000.webm"));
    auto long_call = program.run_script(
        "main", invoke_script("session_chunk_write", "{sessionId: 'top', index: 1, bytes: new "
                                                     "Uint8Array(100000).fill(7)}"));
    EXPECT_EQ(long_call.value, R"({"ok":null})");
    EXPECT_EQ(test_support::read_file(recordings / "top" / "chunk-00001.webm"),
              std::string(100000, '\x07'));
    // The bridge keeps the hand-over function to itself.
    EXPECT_EQ(program.run_script("main", "return typeof window.norvaneHandOver").value,
              "\"undefined\"");
}
