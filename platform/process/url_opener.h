// Opening a link in the desktop's own program for it (a browser, a mail program). Linux: the
// desktop's opener, xdg-open (url_opener_posix.cpp).
#ifndef ULVENOR_PLATFORM_URL_OPENER_H_
#define ULVENOR_PLATFORM_URL_OPENER_H_

#include <functional>
#include <string>

namespace platform {

// How a caller opens a link; tests put a function of their own in its place.
using UrlOpener = std::function<bool(const std::string& url, std::string* error)>;

// Starts the desktop's opener (`program`, looked up on PATH when it holds no slash) with `url` as
// its one argument, without a shell, in a session of its own, its standard streams on /dev/null,
// and returns at once: the opener is never waited for. Openers that have ended are reaped by the
// next call (and by ReapUrlOpeners). False, with *error set, when it cannot be started, when
// `url` is empty or begins with '-' (it would read as an option), or while 16 earlier openers
// are still running. The caller passes only links that its link rule lets open.
bool OpenUrl(const std::string& url, std::string* error, const std::string& program = "xdg-open");

// Reaps the openers that have ended, without waiting; answers how many are still running. A
// program that lives long calls it now and then (a watcher, on each turn of its loop), so that an
// ended opener does not stay a zombie until the next link is opened.
int ReapUrlOpeners();

// OpenUrl with the desktop's opener, as a UrlOpener.
UrlOpener DesktopUrlOpener();

}  // namespace platform

#endif  // ULVENOR_PLATFORM_URL_OPENER_H_
