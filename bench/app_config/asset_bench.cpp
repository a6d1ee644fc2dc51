// get() and the bare lookup over the embedded table, for the main page and the largest file,
// plus the decompression of a generated script as large as a bundled front end's biggest
// one. "allocs" is the number of operator-new calls per operation.
#include "alloc_counter.h"
#include "app_config/assets/app_path.h"
#include "app_config/assets/asset_provider.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <brotli/encode.h>
#include <random>
#include <string>

namespace {

using app_config::AssetEntry;
using app_config::AssetProvider;
using app_config::EmbeddedAssetSource;

// The table is built on the first call and then shared by the benchmarks here, so later calls cost
// only the static's guard check.
const AssetProvider& provider() {
    static const AssetProvider p = app_config::embedded_asset_provider();
    return p;
}

// Compares decoded sizes, not stored ones; on a tie the first entry wins. The table must hold at
// least one entry, because the iterator is dereferenced unchecked.
std::string largest_path() {
    const auto& entries = provider().files.entries;
    const auto it = std::max_element(
        entries.begin(), entries.end(),
        [](const AssetEntry& a, const AssetEntry& b) { return a.decoded_size < b.decoded_size; });
    return std::string(it->path);
}

// before must be read on the same thread, after the setup, so that setup allocations stay out.
// kAvgIterations divides the difference by the iteration count: 300 allocations over 100
// iterations show as 3.
void report_allocations(benchmark::State& state, std::size_t before) {
    state.counters["allocs"] = benchmark::Counter(
        static_cast<double>(alloc_counter::allocations_on_this_thread() - before),
        benchmark::Counter::kAvgIterations);
}

void BM_Find(benchmark::State& state, std::string path) {
    const auto& table = provider().files;
    const std::size_t before = alloc_counter::allocations_on_this_thread();
    for (auto _ : state) {
        benchmark::DoNotOptimize(table.find(path));
    }
    report_allocations(state, before);
}

void BM_Get(benchmark::State& state, std::string path) {
    const EmbeddedAssetSource source(provider());
    // The lookup result is used unchecked, so path must name an entry of the table; a missing path
    // can only go to BM_Find.
    const std::size_t bytes = provider().files.find(path)->decoded_size;
    const std::size_t before = alloc_counter::allocations_on_this_thread();
    for (auto _ : state) {
        auto body = source.get(path);
        benchmark::DoNotOptimize(body);
    }
    report_allocations(state, before);
    // Counts decoded bytes, so the reported throughput is that of the output, not of the
    // compressed input.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.SetLabel(path + " (" + std::to_string(bytes) + " bytes)");
}

void BM_ServeRoute(benchmark::State& state) {
    const EmbeddedAssetSource source(provider());
    for (auto _ : state) {
        auto served = app_config::serve_app_path(source, "/recordings/42/notes");
        benchmark::DoNotOptimize(served);
    }
}

// A script-like text of about 1.36 MB, compressed as the build step compresses scripts.
const std::vector<std::uint8_t>& synthetic_script(std::size_t& decoded_size) {
    // Declared outside the lambda because the lambda runs only on the first call, while each call
    // has to hand the size out.
    static std::size_t size = 0;
    static const std::vector<std::uint8_t> stored = [] {
        // The fixed seed and plain modulo give the same text on every run and platform, which
        // keeps results comparable.
        std::mt19937 rng(7);
        const char* words[] = {"function ", "return ", "const ", "let ", "this.",
                               "await ",    "if (",    ") {\n",  "}\n",  " = ",
                               ".then(",    "export ", "null",   ", "};
        std::string text;
        // The last pass can overshoot by at most 14 bytes: from 1,359,999 it may add "function "
        // (9) and "id" with four digits (6).
        while (text.size() < 1'360'000) {
            text += words[rng() % std::size(words)];
            text += "id" + std::to_string(rng() % 5000);
        }
        size = text.size();
        std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()));
        // n goes in as the buffer's capacity and comes back as the compressed length, to which out
        // is then cut.
        std::size_t n = out.size();
        BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_TEXT, text.size(),
                              reinterpret_cast<const std::uint8_t*>(text.data()), &n, out.data());
        out.resize(n);
        return out;
    }();
    decoded_size = size;
    return stored;
}

void BM_DecodeLargeScript(benchmark::State& state) {
    std::size_t size = 0;
    // Fetched before the loop, so that generating and compressing the text is not timed.
    const auto& stored = synthetic_script(size);
    const AssetEntry entry{"/assets/large.js", stored, size};
    for (auto _ : state) {
        auto body = app_config::decode_entry(entry);
        benchmark::DoNotOptimize(body);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.SetLabel(std::to_string(stored.size()) + " -> " + std::to_string(size) + " bytes");
}

} // namespace

BENCHMARK_CAPTURE(BM_Find, index_html, std::string("/index.html"));
// The macro places its argument inside the benchmark's function, so largest_path() runs at each
// start of it, before the timed loop.
BENCHMARK_CAPTURE(BM_Find, largest, largest_path());
BENCHMARK_CAPTURE(BM_Find, miss, std::string("/no/such/file.js"));
BENCHMARK_CAPTURE(BM_Get, index_html, std::string("/index.html"));
BENCHMARK_CAPTURE(BM_Get, largest, largest_path());
BENCHMARK(BM_ServeRoute);
BENCHMARK(BM_DecodeLargeScript)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
