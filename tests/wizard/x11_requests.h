// What a user asks of the window manager for a window, sent as the window manager's own clients
// send it: a _NET_WM_STATE request to the root window, on a connection of its own to $DISPLAY; and
// a round trip through the window manager.
#ifndef ULVENOR_TESTS_WIZARD_X11_REQUESTS_H_
#define ULVENOR_TESTS_WIZARD_X11_REQUESTS_H_

namespace test_x11 {

// Adds (or toggles) the state named `state_atom` ("_NET_WM_STATE_FULLSCREEN", openbox's
// "_OB_WM_STATE_UNDECORATED") of the X window `window`. False without a display.
bool RequestWindowState(unsigned long window, const char* state_atom, bool toggle = false);

// Waits until the window manager has handled everything the X server had for it before this call:
// asks it the frame extents of a window that it does not manage (one of this call's own), which it
// answers in turn. False without a display or an answer within a generous bound.
bool WindowManagerRoundTrip();

// A round trip on the connection `display` (an Xlib Display, such as the toolkit's): whatever the
// server sent it before has arrived by the return.
void Sync(void* display);

}  // namespace test_x11

#endif  // ULVENOR_TESTS_WIZARD_X11_REQUESTS_H_
