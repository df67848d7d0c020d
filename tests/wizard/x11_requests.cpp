/*
 * Sends requests to the window manager, each on an Xlib connection opened and closed by the call
 * itself. RequestWindowState posts a _NET_WM_STATE client message to the root window.
 * WindowManagerRoundTrip asks for the frame extents of an unmapped probe window, then waits for
 * the property change that answers it. Sync runs XSync on a connection the caller already holds.
 */
#include "tests/wizard/x11_requests.h"

#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>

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
  // Sent to the root with both substructure masks, so the window manager, which selects
  // redirection there, receives it instead of the target window.
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XCloseDisplay(display);  // flushes the request
  return true;
}

bool WindowManagerRoundTrip() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  const Window root = DefaultRootWindow(display);
  const Window probe = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);  // never mapped
  // Selected before the request goes out, so the answering property change cannot arrive before
  // the connection listens for it.
  XSelectInput(display, probe, PropertyChangeMask);
  const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
  XEvent event = {};
  event.xclient.type = ClientMessage;
  event.xclient.window = probe;
  event.xclient.message_type = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
  event.xclient.format = 32;
  XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool answered = false;
  while (!answered && std::chrono::steady_clock::now() < give_up) {
    while (!answered && XPending(display) > 0) {
      XNextEvent(display, &event);
      answered = event.type == PropertyNotify && event.xproperty.atom == extents;
    }
    pollfd readable{ConnectionNumber(display), POLLIN, 0};
    // Waits at most 100 ms for the connection to become readable, so the 30-second bound is
    // checked again even when no event comes.
    if (!answered) ::poll(&readable, 1, 100);
  }
  XDestroyWindow(display, probe);
  XCloseDisplay(display);
  return answered;
}

void Sync(void* display) {
  if (display != nullptr) XSync(static_cast<Display*>(display), False);
}

}  // namespace test_x11
