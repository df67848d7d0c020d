#include "tests/wizard/x11_requests.h"

#include <X11/Xlib.h>

namespace test_x11 {

bool RequestWindowState(unsigned long window, const char* state_atom, bool toggle) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  XEvent event = {};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = toggle ? 2 : 1;  // _NET_WM_STATE_TOGGLE, _NET_WM_STATE_ADD
  event.xclient.data.l[1] = static_cast<long>(XInternAtom(display, state_atom, False));
  event.xclient.data.l[3] = 2;  // from a pager: the user's own request
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XCloseDisplay(display);  // flushes the request
  return true;
}

}  // namespace test_x11
