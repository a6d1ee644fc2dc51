// gtk: the desktop's file dialogs as GtkFileChooserNative (a desktop portal serves them where
// one runs; GTK's own chooser otherwise), shown on the main thread, modal for the calling
// window, with one filter. The asking thread waits for the person's answer; it must not be
// the main thread. Only local files can be chosen.
#pragma once

#include "platform/host/file_dialogs.h"

#include <memory>

namespace platform::host::gtk {

class AppImpl;

std::unique_ptr<FileDialogs> make_file_dialogs(AppImpl& app);

} // namespace platform::host::gtk
