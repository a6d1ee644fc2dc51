// The program's own icon as GTK pictures: the embedded pixel icon, sharp at whole multiples
// of its size. Windows and notifications show it whatever the icon theme holds, so that a
// program file copied alone looks the same as an installed one.
#pragma once

#include "app_config/assets/default_icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace platform::host::gtk {

// The icon at `scale` times its size, unsmoothed; the caller owns the picture.
GdkPixbuf* icon_pixbuf(const app_config::Image& icon, int scale);

// Every window of the program shows the icon (a window's own icon, where one is set, wins).
void give_windows_the_icon(const app_config::Image& icon);

} // namespace platform::host::gtk
