// download_file through the dispatcher (arguments as the page's JSON text, the save dialog
// scripted to answer a file on the disk), against the curl command line writing the same
// URL to the same file. The server runs in a process of its own, so that neither its CPU
// nor its copy of the body counts against the client. Counters:
//  - extra_peak_MiB: how far the process's peak resident memory rose above what it held
//    before the call (the peak is reset before each call);
//  - curl_peak_MiB: the curl process's whole peak resident memory.
#include "bench/smoke.h"
#include "platform/host/headless/scripted_dialogs.h"
#include "recording_store/inline_host.h"
#include "support/https_server.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr std::size_t kBodyBytes = 64u << 20;

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Rig {
    test_support::TempDir dir;
    fs::path ca_file = dir.path() / "ca.pem";
    fs::path target = dir.path() / "download.bin";
    std::string url;
    pid_t server = -1;
    int keep_alive = -1; // the server runs until this pipe closes

    Rig() {
        auto pki = test_support::TestPki::create("Norvane Bench CA");
        pki.write_ca(ca_file);
        int port_pipe[2], alive_pipe[2];
        if (pipe(port_pipe) != 0 || pipe(alive_pipe) != 0)
            std::abort();
        server = fork();
        if (server == 0) {
            close(port_pipe[0]);
            close(alive_pipe[1]);
            std::string body(kBodyBytes, '\0');
            for (std::size_t i = 0; i < body.size(); ++i)
                body[i] = static_cast<char>(i * 131 + (i >> 9));
            test_support::HttpsServer https(pki);
            https.respond("/big", {200, {}, std::move(body)});
            std::uint16_t port = https.port();
            (void)!write(port_pipe[1], &port, sizeof port);
            char end;
            (void)!read(alive_pipe[0], &end, 1);
            _exit(0);
        }
        close(port_pipe[1]);
        close(alive_pipe[0]);
        keep_alive = alive_pipe[1];
        std::uint16_t port = 0;
        if (read(port_pipe[0], &port, sizeof port) != sizeof port)
            std::abort();
        close(port_pipe[0]);
        url = "https://127.0.0.1:" + std::to_string(port) + "/big";
        setenv("SSL_CERT_FILE", ca_file.c_str(), 1);
        setenv("no_proxy", "*", 1);
    }
    ~Rig() {
        close(keep_alive);
        waitpid(server, nullptr, 0);
    }
};

Rig& rig() {
    static Rig instance;
    return instance;
}

void BM_download_file_64MiB(benchmark::State& state) {
    Rig& r = rig();
    platform::host::headless::ScriptedFileDialogs dialogs;
    store_test::InlineApp app;
    app.dialogs = &dialogs;
    const std::string args =
        R"({"url":")" + r.url +
        R"(","defaultName":"download.bin","filterName":"All","extensions":[]})";
    long extra_peak_kib = 0;
    for (auto _ : state) {
        state.PauseTiming();
        dialogs.choose({r.target});
        reset_peak();
        const long before = status_kib("VmRSS");
        state.ResumeTiming();
        auto answer = store_test::invoke_with_text(app, "download_file", args);
        state.PauseTiming();
        extra_peak_kib = std::max(extra_peak_kib, status_kib("VmHWM") - before);
        if (answer.text != "true" || fs::file_size(r.target) != kBodyBytes)
            state.SkipWithError(("download failed: " + answer.text).c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodyBytes));
    state.counters["extra_peak_MiB"] = static_cast<double>(extra_peak_kib) / 1024.0;
}
BENCHMARK(BM_download_file_64MiB)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(bench_support::min_time(3.0));

void BM_curl_command_line_64MiB(benchmark::State& state) {
    Rig& r = rig();
    std::vector<std::string> args = {"curl",     "--silent",        "--show-error",
                                     "--fail",   "--cacert",        r.ca_file.string(),
                                     "--output", r.target.string(), r.url};
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    long peak_kib = 0;
    for (auto _ : state) {
        pid_t pid = -1;
        int status = 0;
        rusage usage{};
        if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0 ||
            wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            state.SkipWithError("curl failed");
        peak_kib = std::max(peak_kib, usage.ru_maxrss);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodyBytes));
    state.counters["curl_peak_MiB"] = static_cast<double>(peak_kib) / 1024.0;
}
BENCHMARK(BM_curl_command_line_64MiB)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(bench_support::min_time(3.0));

} // namespace

BENCHMARK_MAIN();
