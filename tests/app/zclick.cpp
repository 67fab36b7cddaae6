// zclick: works a window as a user does, on the X server named by DISPLAY.
//   zclick click X Y      moves the pointer to X,Y on the screen and clicks the left button
//   zclick close WINDOW   asks the window (an id, as xwininfo prints it) to close: its close box
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: zclick click X Y | zclick close WINDOW\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "zclick: cannot open the display\n");
    return 1;
  }
  int status = 0;
  if (std::strcmp(argv[1], "click") == 0 && argc == 4) {
    XTestFakeMotionEvent(display, -1, std::atoi(argv[2]), std::atoi(argv[3]), CurrentTime);
    XSync(display, False);
    usleep(100 * 1000);  // let the window see the pointer arrive, as with a hand on the mouse
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
  } else if (std::strcmp(argv[1], "close") == 0) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = std::strtoul(argv[2], nullptr, 0);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
  } else {
    std::fprintf(stderr, "zclick: unknown request %s\n", argv[1]);
    status = 2;
  }
  XSync(display, False);
  XCloseDisplay(display);
  return status;
}
