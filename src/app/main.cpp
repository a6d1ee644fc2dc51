// Norvane Desktop: the real backends of this desktop (GTK3 + WebKitGTK for the windows,
// PulseAudio for sound, /proc and the sound server for the consent store's stand-in), then
// start-up.
#include "app/run.h"
#include "audio/sys/native_audio.h"
#include "audio/sys/system_services.h"
#include "platform/audio/pulse/pulse_audio.h"
#include "platform/host/gtk/gtk_host.h"
#include "platform/system/linux/consent_store.h"
#include "platform/system/linux/linux_os_services.h"
#include "platform/system/linux/linux_process.h"
#include "platform/system/linux/logind_power.h"
#include "shell/lifecycle.h"
#include "shell/system_services.h"

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

int main(int argc, char** argv) {
    platform::host::gtk::use_system_allocator_for_web_engine(argv);
    auto audio = std::make_shared<platform::audio::pulse::PulseAudioPlatform>();
    norvane_lib::audio::sys::use_platform(audio);
    norvane_lib::audio::sys::use_system(
        std::make_shared<platform::system::linux_backend::ConsentStoreView>(
            [audio] { return audio->microphone_programs(); }),
        std::make_shared<platform::system::linux_backend::LinuxProcesses>());
    std::error_code no_cwd;
    norvane_lib::offer_launch_file(std::vector<std::string>(argv, argv + argc),
                                   std::filesystem::current_path(no_cwd).string());
    norvane_lib::use_system_services(
        {std::make_shared<platform::system::linux_backend::LogindPower>(),
         std::make_shared<platform::system::linux_backend::LinuxOsServices>()});
    platform::host::gtk::GtkHostBuilder builder(argc, argv);
    app_config::BuildConstants constants;
#ifdef NORVANE_TEST_VERSION
    // A test build that calls itself another version: the next release, for the self-updater.
    constants.version = NORVANE_TEST_VERSION;
#endif
    return norvane_lib::run(builder, constants);
}
