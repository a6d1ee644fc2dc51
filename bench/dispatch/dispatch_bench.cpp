#include "commands/dispatch.h"
#include "dispatch/args_text.h"
#include "dispatch/command_call.h"

#include <benchmark/benchmark.h>
#include <random>

namespace {

using nlohmann::json;

// session_chunk_write's arguments as the page sends them, with 1 MiB of random bytes.
const std::string& chunk_text() {
    static const std::string text = [] {
        std::mt19937 rng(1);
        std::string t = R"({"sessionId":"2f6c-session","index":17,"bytes":[)";
        for (int i = 0; i < (1 << 20); ++i) {
            if (i)
                t += ',';
            t += std::to_string(rng() & 255);
        }
        return t + "]}";
    }();
    return text;
}

struct DropReply : platform::host::Reply {
    void resolve_json(std::string) override {}
    void resolve_bytes(platform::host::Bytes) override {}
    void reject(std::string) override {}
};

// From the page's text in the host's hands to the decoded arguments.
template <class Prepare> void decode_chunk(benchmark::State& state, Prepare prepare) {
    for (auto _ : state) {
        state.PauseTiming();
        platform::host::Invocation invocation;
        invocation.command = "session_chunk_write";
        invocation.reply = std::make_shared<DropReply>();
        std::string text = chunk_text(); // the request body the host received
        state.ResumeTiming();
        prepare(invocation, std::move(text));
        norvane_lib::CommandCall call(std::move(invocation));
        auto args = call.args<std::string, std::uint32_t, norvane_lib::ByteArray>("sessionId",
                                                                                  "index", "bytes");
        if (!args || std::get<2>(*args).size() != (1u << 20))
            state.SkipWithError("not decoded");
        benchmark::DoNotOptimize(args);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(chunk_text().size()));
}

// The dispatcher reads the page's text itself (Invocation::args_text).
void BM_ChunkArgsFromText(benchmark::State& state) {
    decode_chunk(state, [](platform::host::Invocation& invocation, std::string text) {
        invocation.args_text = std::move(text);
    });
}
BENCHMARK(BM_ChunkArgsFromText)->Unit(benchmark::kMillisecond)->UseRealTime();

// A host that parses the text into a JSON value first: one node per byte.
void BM_ChunkArgsFromParsedValue(benchmark::State& state) {
    decode_chunk(state, [](platform::host::Invocation& invocation, std::string text) {
        invocation.args = json::parse(text);
    });
}
BENCHMARK(BM_ChunkArgsFromParsedValue)->Unit(benchmark::kMillisecond)->UseRealTime();

// The byte run alone, the part of the text that holds the bytes.
void BM_ByteRun(benchmark::State& state) {
    const std::string& text = chunk_text();
    auto open = text.find('[');
    for (auto _ : state) {
        norvane_lib::ByteArray bytes;
        benchmark::DoNotOptimize(
            norvane_lib::read_byte_run(text.data() + open + 1, text.data() + text.size(), bytes));
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size() - open));
}
BENCHMARK(BM_ByteRun)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
