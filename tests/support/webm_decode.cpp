/*
 * Has GStreamer decode a WebM file into a temporary WAV beside it, then parses that and removes
 * it. A failed pipeline gives nothing, and so does output that `parse_wav` rejects.
 */
#include "support/webm_decode.h"

#include "support/pulse_daemon.h"
#include "support/temp_dir.h"

namespace test_support {

std::optional<Wav> decode_webm(const std::filesystem::path& file) {
    const std::filesystem::path wav = file.string() + ".wav";
    if (!run_program({"gst-launch-1.0", "-q", "filesrc", "location=" + file.string(), "!",
                      "matroskademux", "!", "opusdec", "!", "audioconvert", "!",
                      "audio/x-raw,format=S16LE", "!", "wavenc", "!", "filesink",
                      "location=" + wav.string()}))
        return std::nullopt;
    auto pcm = parse_wav(read_file(wav));
    std::filesystem::remove(wav);
    return pcm;
}

} // namespace test_support
