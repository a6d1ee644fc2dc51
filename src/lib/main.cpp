// Norvane Desktop: the real backends of this desktop (GTK3 + WebKitGTK for the windows,
// PulseAudio for sound), then start-up.
#include "audio/sys/native_audio.h"
#include "lib/run.h"
#include "platform/audio/pulse/pulse_audio.h"
#include "platform/host/gtk/gtk_host.h"

#include <memory>

int main(int argc, char** argv) {
    norvane_lib::audio::sys::use_platform(
        std::make_shared<platform::audio::pulse::PulseAudioPlatform>());
    platform::host::gtk::GtkHostBuilder builder(argc, argv);
    return norvane_lib::run(builder);
}
