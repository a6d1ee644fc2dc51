// The recording store's costs side by side:
//  - durable_write of a 1 MiB chunk alone (two flushes and a rename on the real disk),
//    against session_chunk_write of the same chunk through the dispatcher, from the page's
//    JSON text (a 3.7 MB array of numbers) to the answer;
//  - upload_chunk_from_disk of a 4 MiB chunk to a loopback HTTPS server, against the curl
//    command line sending the same file to the same server.
// Run from a disk-backed folder (the temporary folder here is ext4): on tmpfs a flush is free.
#include "recording_store/durable_write.h"
#include "recording_store/inline_host.h"
#include "recording_store/sessions.h"
#include "recording_store/upload.h"
#include "support/https_server.h"
#include "support/temp_dir.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr std::size_t kChunkBytes = 1 << 20;
constexpr std::size_t kUploadBytes = 4 << 20;

std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
    return bytes;
}

void BM_durable_write_1MiB(benchmark::State& state) {
    test_support::TempDir dir;
    const auto bytes = pattern(kChunkBytes);
    const fs::path target = dir.path() / "recordings" / "s1" / "chunk-00000.webm";
    for (auto _ : state) {
        auto written = recording_store::durable_write(target, bytes);
        if (!written)
            state.SkipWithError(written.error_text().c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunkBytes));
}
BENCHMARK(BM_durable_write_1MiB)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_session_chunk_write_dispatched_1MiB(benchmark::State& state) {
    test_support::TempDir dir;
    store_test::InlineApp app(dir.path());
    const auto bytes = pattern(kChunkBytes);
    std::string text = R"({"sessionId":"s1","index":0,"bytes":[)";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            text += ',';
        text += std::to_string(bytes[i]);
    }
    text += "]}";
    for (auto _ : state) {
        state.PauseTiming();
        std::string args_text = text; // the host hands each call its own text
        state.ResumeTiming();
        auto answer =
            store_test::invoke_with_text(app, "session_chunk_write", std::move(args_text));
        if (answer.text != "null")
            state.SkipWithError(answer.text.c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunkBytes));
    state.counters["json_text_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_session_chunk_write_dispatched_1MiB)->UseRealTime()->Unit(benchmark::kMillisecond);

// One loopback server and one stored chunk shared by both upload benchmarks.
struct UploadRig {
    test_support::TempDir dir;
    test_support::TestPki pki = test_support::TestPki::create("Norvane Bench CA");
    test_support::HttpsServer server{pki};
    fs::path ca_file = dir.path() / "ca.pem";
    fs::path app_data = dir.path() / "app";
    fs::path chunk_file = app_data / "recordings" / "s1" / "chunk-00000.webm";

    UploadRig() {
        pki.write_ca(ca_file);
        setenv("SSL_CERT_FILE", ca_file.c_str(), 1);
        setenv("no_proxy", "*", 1);
        auto written =
            recording_store::session_chunk_write(app_data, "s1", 0, pattern(kUploadBytes));
        if (!written)
            std::abort();
    }
};

UploadRig& rig() {
    static UploadRig instance;
    return instance;
}

void BM_upload_4MiB(benchmark::State& state) {
    UploadRig& r = rig();
    const std::string url = r.server.url("/upload");
    for (auto _ : state) {
        auto answer = recording_store::upload_chunk_from_disk(r.app_data, url, "audio/webm",
                                                              kUploadBytes, "s1", 0);
        if (!answer)
            state.SkipWithError(answer.error_text().c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kUploadBytes));
}
BENCHMARK(BM_upload_4MiB)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_curl_command_line_4MiB(benchmark::State& state) {
    UploadRig& r = rig();
    const std::string url = r.server.url("/upload");
    const std::string data = "@" + r.chunk_file.string();
    const std::string range = "x-goog-content-length-range: 0," + std::to_string(kUploadBytes);
    std::vector<std::string> args = {
        "curl",      "--silent",  "--show-error",  "--fail",
        "--output",  "/dev/null", "--cacert",      r.ca_file.string(),
        "--request", "PUT",       "--header",      "Content-Type: audio/webm",
        "--header",  range,       "--data-binary", data,
        url};
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        pid_t pid = -1;
        int status = 0;
        if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kUploadBytes));
}
BENCHMARK(BM_curl_command_line_4MiB)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
