/*
 * Holds the one window that says the program's last words, behind a timed mutex so that any
 * thread, a signal's watcher or an exit handler among them, can reach it. The window registers and
 * leaves under a plain wait; every other call waits at most kHold for the lock and otherwise does
 * nothing.
 */
#include "wizard/ending.h"

#include <mutex>

#include "core/ending.h"
#include "wizard/mainform.h"

namespace wizard {

namespace {

// Timed: the last words give up on a window that another thread holds for long.
std::timed_mutex g_mu;
TMainForm* g_form = nullptr;

// A caller that cannot take the lock within 100 ms gives up: StopEndingWindow then returns false.
constexpr std::chrono::milliseconds kHold{100};

}  // namespace

void SetEndingWindow(TMainForm* form) {
  std::lock_guard<std::timed_mutex> lock(g_mu);
  g_form = form;
}

void LeaveEndingWindow(TMainForm* form) {
  std::lock_guard<std::timed_mutex> lock(g_mu);
  // Only the registered window clears it, so an older window's destruction leaves a newer
  // registration in place.
  if (g_form == form) g_form = nullptr;
}

void EndWindowAtExit(const std::string& reason) {
  std::unique_lock<std::timed_mutex> lock(g_mu, kHold);
  if (lock.owns_lock() && g_form != nullptr) g_form->EndAtExit(reason);
}

bool StopEndingWindow(const std::string& reason) {
  std::unique_lock<std::timed_mutex> lock(g_mu, kHold);
  if (!lock.owns_lock() || g_form == nullptr) return false;
  g_form->StopFromAnyThread(reason);
  return true;
}

void SayLastWords(std::chrono::milliseconds limit) {
  std::unique_lock<std::timed_mutex> lock(g_mu, kHold);
  if (lock.owns_lock() && g_form != nullptr) g_form->LastWords(limit);
}

void SayLastWordsNow(std::chrono::milliseconds limit) {
  std::unique_lock<std::timed_mutex> lock(g_mu, kHold);
  if (!lock.owns_lock() || g_form == nullptr) return;
  g_form->LastWords(limit);
  g_form->WriteOutLog(limit);
}

void EndSoon(int exit_code) {
  // The last words get 200 ms before the forced end.
  core::EndUnlessEndedWithin(core::kStopGrace, exit_code, [] { SayLastWords(std::chrono::milliseconds(200)); });
}

}  // namespace wizard
