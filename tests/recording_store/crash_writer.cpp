// Writes chunks and manifests of one session without end, until it is killed. The first
// argument is the first generation number. One byte on standard output says that the first
// chunk is written, so that the killer knows the writer is at work.
#include "platform/system/data_dir.h"
#include "recording_store/crash_payload.h"
#include "recording_store/sessions.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    const std::uint64_t first = std::strtoull(argv[1], nullptr, 10);
    std::uint64_t generation = first;
    for (;; ++generation) {
        const auto app_data = platform::system::app_data_dir();
        const auto index = static_cast<std::uint32_t>(generation % crash_test::kChunkSlots);
        auto written = recording_store::session_chunk_write(app_data, crash_test::kSession, index,
                                                            crash_test::chunk_for(generation));
        if (written && generation % 3 == 0)
            written = recording_store::session_write_manifest(app_data, crash_test::kSession,
                                                              crash_test::manifest_for(generation));
        if (!written) {
            std::fprintf(stderr, "crash writer: %s\n", written.error_text().c_str());
            return 1;
        }
        if (generation == first)
            (void)!write(STDOUT_FILENO, "w", 1);
    }
}
