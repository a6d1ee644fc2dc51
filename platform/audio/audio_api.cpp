/*
 * Fills in wave format descriptions from a rate and a channel count, either for 32-bit float
 * samples or in the extensible form with the caller's sample width and sub-format.
 */
#include "platform/audio/audio_api.h"

namespace platform::audio {

WaveFormat float_format(std::uint32_t rate, std::uint16_t channels) {
    WaveFormat format;
    format.format_tag = kWaveFormatIeeeFloat;
    format.channels = channels;
    format.samples_per_sec = rate;
    format.avg_bytes_per_sec = rate * channels * 4u;
    format.block_align = static_cast<std::uint16_t>(channels * 4u);
    format.bits_per_sample = 32;
    return format;
}

WaveFormat extensible_format(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits,
                             std::uint32_t sub_format) {
    WaveFormat format;
    format.format_tag = kWaveFormatExtensible;
    format.channels = channels;
    format.samples_per_sec = rate;
    // Set before the byte rate, which is computed from it: 2 channels of 16 bits give 4, and 48000
    // frames a second give 192000.
    format.block_align = static_cast<std::uint16_t>(channels * (bits / 8u));
    format.avg_bytes_per_sec = rate * format.block_align;
    format.bits_per_sample = bits;
    format.cb_size = 22;
    format.valid_bits_per_sample = bits;
    format.sub_format_data1 = sub_format;
    return format;
}

} // namespace platform::audio
