// The per-packet path of the captures: conversion to the delivered shape, then the callback
// through the callback gate. Each benchmark handles one 10 ms packet per iteration and reports
// "rt_share", the time spent as a share of the packet's real-time length (goal: below 0.01;
// Google Benchmark prints it with SI suffixes, "148u" meaning 0.000148).
#include "audio/sys/capture.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <vector>

namespace {

namespace sys = norvane_lib::audio::sys;

std::vector<float> tone(std::size_t frames, std::size_t channels) {
    std::vector<float> out(frames * channels);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = 0.5f * std::sin(0.01f * static_cast<float>(i));
    return out;
}

// What a command-layer callback does at least: take a copy of the samples.
struct Sink {
    std::vector<float> copy;
};

void take_copy(const float* samples, std::uint32_t frames, std::uint32_t channels, std::uint64_t,
               void* user_data) {
    auto* sink = static_cast<Sink*>(user_data);
    sink->copy.assign(samples, samples + std::size_t{frames} * channels);
}

void report(benchmark::State& state) {
    state.counters["rt_share"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 0.010,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Microphone: device packets of rate/100 frames, delivered as mono 48 kHz.
void BM_MicPacket(benchmark::State& state) {
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    const auto channels = static_cast<std::uint32_t>(state.range(1));
    const std::uint32_t frames = rate / 100;
    auto data = tone(frames, channels);
    sys::CallbackGate gate;
    Sink sink;
    for (auto _ : state) {
        auto packet = sys::convert_mic_packet(data.data(), frames, 0, rate, channels, 48000);
        sys::call_through_gate(gate, [&] {
            take_copy(packet.samples, static_cast<std::uint32_t>(packet.count), 1, 0, &sink);
        });
        benchmark::DoNotOptimize(sink.copy.data());
    }
    report(state);
}
BENCHMARK(BM_MicPacket)->Args({44100, 2})->Args({48000, 1})->Args({48000, 2});

// Loopback: device packets delivered at 48 kHz, stereo kept.
void BM_LoopbackPacket(benchmark::State& state) {
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    const auto channels = static_cast<std::uint32_t>(state.range(1));
    const std::uint32_t frames = rate / 100;
    const std::uint32_t out_channels = channels == 2 ? 2 : 1;
    auto data = tone(frames, channels);
    std::vector<float> silence(480 * out_channels, 0.0f);
    sys::CallbackGate gate;
    Sink sink;
    for (auto _ : state) {
        auto packet = sys::convert_loopback_packet(data.data(), frames, 0, rate, channels, 48000,
                                                   out_channels, silence);
        sys::call_through_gate(gate, [&] {
            take_copy(packet.samples, static_cast<std::uint32_t>(packet.frames), packet.channels, 0,
                      &sink);
        });
        benchmark::DoNotOptimize(sink.copy.data());
    }
    report(state);
}
BENCHMARK(BM_LoopbackPacket)->Args({44100, 2})->Args({48000, 2})->Args({48000, 1});

} // namespace

BENCHMARK_MAIN();
