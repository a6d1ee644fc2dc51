// Norvane Desktop: the real host on this desktop, then start-up.
#include "lib/run.h"
#include "platform/host/gtk/gtk_host.h"

int main(int argc, char** argv) {
    platform::host::gtk::GtkHostBuilder builder(argc, argv);
    return norvane_lib::run(builder);
}
