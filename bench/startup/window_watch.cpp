// Launches a program on the X display and reports, in milliseconds since the launch, when its first
// top-level window is mapped and when that window first shows painted content; then ends the
// program with SIGTERM, SIGKILL after 60 s. One line per launch: "<mapped ms> <painted ms> <cpu ms>",
// the last being the processor time (user and system, all its threads) the program had used when
// the paint was seen, not counting what its end costs: on a busy machine the steadier figure.
//
//   window_watch [--dump] RUNS PROGRAM [ARG...]
//
// --dump: the program runs under callgrind, which is told to write its counts (callgrind_control
// --dump) once the paint is seen, so that they end there too.
//
// "Painted" is the first moment a pixel in the window's lower-left corner (the window background,
// never drawn black) differs from the black an unpainted window shows on a bare X server such as
// Xvfb. No window manager may run: the window must be mapped as a child of the root.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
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

// The processor time `pid` has used so far, in milliseconds: the sum of its threads' run times
// (nanoseconds, /proc/PID/task/*/schedstat), or the kernel's tick-counted total of the process
// when that is larger (it also holds threads that have ended).
double CpuMsSoFar(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  double threads_ns = 0;
  if (DIR* tasks = opendir((proc + "/task").c_str())) {
    while (const dirent* entry = readdir(tasks)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream in(proc + "/task/" + entry->d_name + "/schedstat");
      double ns = 0;
      if (in >> ns) threads_ns += ns;
    }
    closedir(tasks);
  }
  double ticks_ms = 0;
  std::ifstream stat(proc + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  if (const size_t paren = text.rfind(')'); paren != std::string::npos) {
    // Fields after the name: state is the 3rd field, utime the 14th, stime the 15th.
    const char* p = text.c_str() + paren + 2;
    double utime = 0, stime = 0;
    for (int field = 3; field <= 15 && *p != '\0'; ++field) {
      if (field == 14) utime = std::strtod(p, nullptr);
      if (field == 15) stime = std::strtod(p, nullptr);
      p = std::strchr(p, ' ');
      if (p == nullptr) break;
      ++p;
    }
    ticks_ms = (utime + stime) * 1e3 / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  return std::max(threads_ns / 1e6, ticks_ms);
}

// Tells callgrind in `pid` to write its counts now, and waits for it to have done so.
void DumpCounts(pid_t pid) {
  const pid_t control = fork();
  if (control == 0) {
    const std::string target = std::to_string(pid);
    execlp("callgrind_control", "callgrind_control", "--dump", target.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (control > 0) waitpid(control, nullptr, 0);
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
  const bool dump = argc > 1 && std::strcmp(argv[1], "--dump") == 0;
  if (dump) {
    --argc;
    ++argv;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: window_watch [--dump] RUNS PROGRAM [ARG...]\n");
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
    double mapped = -1, painted = -1, cpu = -1;
    if (window != None) {
      mapped = MsSince(start);
      while (Clock::now() < deadline && !Painted(display, window))
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      if (Clock::now() < deadline) {
        painted = MsSince(start);
        cpu = CpuMsSoFar(child);
        if (dump) DumpCounts(child);
      }
    }
    Stop(child);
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
