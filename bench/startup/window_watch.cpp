// Launches a program on the X display and reports, in milliseconds since the launch, when its first
// top-level window is mapped and when that window first shows painted content; then ends the
// program with SIGTERM (so that a profiler it runs under can write its figures), SIGKILL after 60 s. One line per
// launch: "<mapped ms> <painted ms> <cpu ms>", the last being the processor time (user and system) the program had used
// by then: on a busy machine the steadier figure.
//
//   window_watch RUNS PROGRAM [ARG...]
//
// "Painted" is the first moment a pixel in the window's lower-left corner (the window background,
// never drawn black) differs from the black an unpainted window shows on a bare X server such as
// Xvfb. No window manager may run: the window must be mapped as a child of the root.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Waits for the next top-level window to be mapped; returns it, or None when `timeout` passes.
Window WaitForMap(Display* display, Clock::time_point deadline) {
  const int fd = ConnectionNumber(display);
  while (Clock::now() < deadline) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify && !event.xmap.override_redirect) return event.xmap.window;
    }
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(fd, &fds);
    timeval tv{0, 2000};
    select(fd + 1, &fds, nullptr, nullptr, &tv);
  }
  return None;
}

// Ends the child and returns its resource usage.
rusage Stop(pid_t child) {
  rusage usage{};
  kill(child, SIGTERM);
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
  while (wait4(child, nullptr, WNOHANG, &usage) == 0) {
    if (Clock::now() > deadline) {
      kill(child, SIGKILL);
      wait4(child, nullptr, 0, &usage);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return usage;
}

bool Painted(Display* display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.height < 8) return false;
  XImage* image = XGetImage(display, window, 3, attributes.height - 4, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  const unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return pixel != 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: window_watch RUNS PROGRAM [ARG...]\n");
    return 64;
  }
  const int runs = std::atoi(argv[1]);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "window_watch: cannot open the display\n");
    return 1;
  }
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });  // the window may vanish between calls
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, True);

  int failures = 0;
  for (int run = 0; run < runs; ++run) {
    const Clock::time_point start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
      execvp(argv[2], argv + 2);
      _exit(127);
    }
    const Clock::time_point deadline = start + std::chrono::seconds(120);  // room for a profiler
    const Window window = WaitForMap(display, deadline);
    double mapped = -1, painted = -1;
    if (window != None) {
      mapped = MsSince(start);
      while (Clock::now() < deadline && !Painted(display, window))
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      if (Clock::now() < deadline) painted = MsSince(start);
    }
    const rusage usage = Stop(child);
    const double cpu =
        (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    XSync(display, True);  // drop the events of this run's windows
    if (painted < 0) {
      ++failures;
      std::fprintf(stderr, "window_watch: run %d: no painted window\n", run + 1);
      continue;
    }
    std::printf("%.1f %.1f %.1f\n", mapped, painted, cpu);
    std::fflush(stdout);
  }
  XCloseDisplay(display);
  return failures == 0 ? 0 : 1;
}
