// Another program that holds a global shortcut: grab_key <key name> <modifier mask> takes a
// passive grab of that key on the root window of $DISPLAY, as a desktop's own shortcuts do,
// prints "READY" once the server has accepted it ("FAILED" otherwise), and holds it until its
// standard input ends.
#include <X11/Xlib.h>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

bool refused = false;

int on_error(Display*, XErrorEvent* error) {
    refused = refused || error->error_code == BadAccess;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: grab_key <key name> <modifier mask>\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::puts("FAILED no display");
        return 1;
    }
    XSetErrorHandler(on_error);
    const KeyCode key = XKeysymToKeycode(display, XStringToKeysym(argv[1]));
    const unsigned modifiers = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 0));
    XGrabKey(display, key, modifiers, DefaultRootWindow(display), False, GrabModeAsync,
             GrabModeAsync);
    XSync(display, False);
    std::puts(key == 0 || refused ? "FAILED" : "READY");
    std::fflush(stdout);
    char buffer[64];
    while (read(0, buffer, sizeof buffer) > 0) {
    }
    XCloseDisplay(display);
    return 0;
}
