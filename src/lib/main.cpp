// Norvane Desktop: the real backends of this desktop (GTK3 + WebKitGTK for the windows,
// PulseAudio for sound), then start-up.
#include "audio/sys/native_audio.h"
#include "lib/lifecycle.h"
#include "lib/run.h"
#include "platform/audio/pulse/pulse_audio.h"
#include "platform/host/gtk/gtk_host.h"

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

int main(int argc, char** argv) {
    norvane_lib::audio::sys::use_platform(
        std::make_shared<platform::audio::pulse::PulseAudioPlatform>());
    std::error_code no_cwd;
    norvane_lib::offer_launch_file(std::vector<std::string>(argv, argv + argc),
                                   std::filesystem::current_path(no_cwd).string());
    platform::host::gtk::GtkHostBuilder builder(argc, argv);
    return norvane_lib::run(builder);
}
