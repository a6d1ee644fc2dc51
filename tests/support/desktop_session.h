// End-to-end tests of the real program: a desktop session of its own (Xvfb on a free display,
// a D-Bus session bus, a temporary XDG data home and runtime folder), and the program
// running in it, driven through the test driver that the test build links in.
#pragma once

#include "support/temp_dir.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace test_support {

struct SessionOptions {
    int width = 1920;
    int height = 1080;
    // Openbox, so that close requests, frames and work areas are a window manager's.
    bool window_manager = false;
};

class DesktopSession {
  public:
    // Starts Xvfb (1920x1080, 24 bits) and a D-Bus session daemon; throws when either fails.
    DesktopSession() : DesktopSession(SessionOptions{}) {}
    explicit DesktopSession(SessionOptions options);
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    const std::string& display() const { return display_; }
    const std::filesystem::path& data_home() const { return data_home_; }
    std::filesystem::path config_home() const { return root_.path() / "config"; }
    // A folder of the session's own, removed with it.
    const std::filesystem::path& root() const { return root_.path(); }
    // Sets (or replaces) one variable of the environment() that programs get. By default the
    // system bus is one that does not exist, so no test reaches the machine's own services.
    void set_env(const std::string& name, const std::string& value);
    // The environment a program of this session runs with.
    std::vector<std::string> environment() const;
    // Runs a command of the desktop (xdotool, xrandr, ...) in this session; its standard
    // output, or nothing when it failed.
    std::optional<std::string> run(const std::string& command) const;
    // Replaces the screen's monitors (RandR 1.5, as `xrandr --setmonitor` does): each is
    // "<name> <width>/<mm>x<height>/<mm>+<x>+<y> <output or none>".
    bool set_monitors(const std::vector<std::string>& monitors) const;

    // Starts a window manager (openbox) on the display, for tests of dialogs and focus; it
    // ends with the session. Throws when it cannot start.
    void start_window_manager();
    // Runs xdotool on this display with the arguments; its output, or nothing on failure.
    std::optional<std::string> xdotool(const std::vector<std::string>& args) const;

    // A picture of the whole screen (ImageMagick's import); false when it could not be taken.
    bool screenshot(const std::filesystem::path& png) const;
    // The number of distinct colours in a picture, in the rectangle given (all when empty).
    static std::optional<long> distinct_colours(const std::filesystem::path& png, int x = 0,
                                                int y = 0, int width = 0, int height = 0);

  private:
    TempDir root_;
    std::filesystem::path data_home_;
    std::filesystem::path runtime_dir_;
    std::string display_;
    std::string bus_address_;
    std::vector<std::pair<std::string, std::string>> overrides_;
    pid_t xvfb_ = -1;
    pid_t bus_ = -1;
    pid_t window_manager_ = -1;
};

// A helper program running in a session (a D-Bus stand-in, say), spoken to line by line
// on its standard input and output; ended with the object.
class SessionHelper {
  public:
    SessionHelper(const DesktopSession& session, std::vector<std::string> argv);
    ~SessionHelper();
    SessionHelper(const SessionHelper&) = delete;
    SessionHelper& operator=(const SessionHelper&) = delete;

    // The next line it writes, within the limit.
    std::optional<std::string> line(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Writes one line and answers the next line it writes.
    std::optional<std::string> ask(const std::string& request,
                                   std::chrono::milliseconds limit = std::chrono::seconds(20));

  private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    std::string buffered_;
};

// What the page answered to one script.
struct ScriptAnswer {
    bool ok = false;   // RESULT (else ERROR or no answer)
    std::string value; // the JSON text of the value, or the error text
};

class RunningProgram {
  public:
    // The program leads a process group of its own.
    RunningProgram(const DesktopSession& session, const std::filesystem::path& program,
                   std::vector<std::string> args = {});
    // Ends the program if it still runs (SIGKILL after a grace period), then checks that its
    // process group empties: no helper of the web engine outlives it, as a zombie or an
    // orphan (a test failure lists what is left, which is then killed).
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    pid_t pid() const { return pid_; }
    // Waits for the driver's "READY <url of the main page>"; nothing on timeout or exit.
    std::optional<std::string>
    wait_ready(std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Runs body as an async function in the window's page and waits for its answer.
    ScriptAnswer run_script(const std::string& label, const std::string& body,
                            std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Shows the HTML as the window's top document at that address (through the driver's
    // "@html" line) and waits until it has loaded; the HTML goes on one line.
    ScriptAnswer show_html(const std::string& label, const std::string& address,
                           const std::string& html,
                           std::chrono::milliseconds limit = std::chrono::seconds(20));
    // The next answer the program prints (one to an earlier script that had timed out, say).
    ScriptAnswer next_answer(std::chrono::milliseconds limit);
    // Waits for the program to end; its exit code, or nothing on timeout or a signal.
    std::optional<int> wait_exit(std::chrono::milliseconds limit);
    // Whether it still runs (not reaped).
    bool running();
    void send_signal(int signal) const;
    std::string error_output() const;

  private:
    std::optional<std::string> next_line(std::chrono::steady_clock::time_point deadline);
    void expect_group_ended();

    pid_t pid_ = -1;
    int to_program_ = -1;
    int from_program_ = -1;
    std::string buffered_;
    std::filesystem::path stderr_file_;
    std::optional<int> exit_code_;
    bool reaped_ = false;
};

// The program built with the test driver, beside the test executables.
std::filesystem::path driven_program();

// Asks `holds` every 50 ms until it answers true or `limit` has passed; its last answer.
bool eventually(const std::function<bool()>& holds,
                std::chrono::milliseconds limit = std::chrono::seconds(30));

} // namespace test_support
