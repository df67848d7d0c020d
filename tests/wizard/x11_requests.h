// What a user asks of the window manager for a window, sent as the window manager's own clients
// send it: a _NET_WM_STATE request to the root window, on a connection of its own to $DISPLAY.
#ifndef ULVENOR_TESTS_WIZARD_X11_REQUESTS_H_
#define ULVENOR_TESTS_WIZARD_X11_REQUESTS_H_

namespace test_x11 {

// Adds (or toggles) the state named `state_atom` ("_NET_WM_STATE_FULLSCREEN", openbox's
// "_OB_WM_STATE_UNDECORATED") of the X window `window`. False without a display.
bool RequestWindowState(unsigned long window, const char* state_atom, bool toggle = false);

}  // namespace test_x11

#endif  // ULVENOR_TESTS_WIZARD_X11_REQUESTS_H_
