#pragma once

// What reaches a window from the display rather than through the driver: the close button's
// message from the window manager, a resize, and keys pressed on the keyboard, which reach the
// window's own shortcuts (Ctrl+W, Ctrl+Q) as the driver's keys, sent to the page alone, do not.
// Include it last: the X11 headers' macros (None, Bool, Status) would reach the headers after.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <string>

namespace tamsork::e2e {

// Runs `act` on the display with the shown top-level window titled `title`; false when there
// is none or `act` fails.
template <typename Act>
bool on_shown_window(const std::string& title, Act&& act) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  Window root_back = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  bool done = false;
  if (XQueryTree(display, DefaultRootWindow(display), &root_back, &parent, &children, &count) !=
      0) {
    for (unsigned int i = 0; i < count && !done; ++i) {
      char* name = nullptr;
      if (XFetchName(display, children[i], &name) == 0 || name == nullptr) continue;
      const bool match = title == name;
      XFree(name);
      XWindowAttributes attributes{};
      if (match && XGetWindowAttributes(display, children[i], &attributes) != 0 &&
          attributes.map_state == IsViewable) {
        done = act(display, children[i]);
      }
    }
    if (children != nullptr) XFree(children);
  }
  XSync(display, False);
  XCloseDisplay(display);
  return done;
}

// Asks the window to close as its close button does: the window manager's WM_DELETE_WINDOW.
inline bool press_window_close_button(const std::string& title) {
  return on_shown_window(title, [](Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    return XSendEvent(display, window, False, NoEventMask, &event) != 0;
  });
}

// Presses Control and `key` on the keyboard, with the window focused as a person's click
// leaves it.
inline bool press_control_key_on_display(const std::string& title, KeySym key) {
  return on_shown_window(title, [key](Display* display, Window window) {
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) return false;
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    const KeyCode pressed = XKeysymToKeycode(display, key);
    XTestFakeKeyEvent(display, control, True, CurrentTime);
    XTestFakeKeyEvent(display, pressed, True, 30);
    XTestFakeKeyEvent(display, pressed, False, 30);
    XTestFakeKeyEvent(display, control, False, 30);
    return true;
  });
}

// Presses `key` alone on the keyboard, as typing does: it reaches what has the focus in the
// window, with the window focused as a person's click leaves it.
inline bool press_key_on_display(const std::string& title, KeySym key) {
  return on_shown_window(title, [key](Display* display, Window window) {
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) return false;
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    const KeyCode pressed = XKeysymToKeycode(display, key);
    XTestFakeKeyEvent(display, pressed, True, CurrentTime);
    XTestFakeKeyEvent(display, pressed, False, 30);
    return true;
  });
}

// Resizes the window to `width` by `height` pixels, as a person dragging its corner does.
inline bool resize_shown_window(const std::string& title, unsigned int width, unsigned int height) {
  return on_shown_window(title, [width, height](Display* display, Window window) {
    return XResizeWindow(display, window, width, height) != 0;
  });
}

}  // namespace tamsork::e2e
