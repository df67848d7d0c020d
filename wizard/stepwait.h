// How a step of the check waits without freezing the window: the window's thread keeps painting and
// answering the desktop while the work runs on a worker thread or the pause runs out. Nothing else
// of the program runs meanwhile: the step's BusyScope drops input and holds socket notifiers back.
#ifndef ULVENOR_WIZARD_STEPWAIT_H_
#define ULVENOR_WIZARD_STEPWAIT_H_

#include <chrono>
#include <functional>

#include "catalogue/download.h"

namespace wizard {

// The program's one request to stop (the close box during a step, a signal, the display going
// away): it stops a running download at once, and the search and the parser look at it between
// their pieces of work. Once stopped it stays stopped.
using StopRequest = updatelist::DownloadStop;

// Thrown out of a wait whose step a stop request ended; the handler that ran the step ends there.
struct StepStopped {};

// Runs `work` on a worker thread and returns when it has ended, throwing what it threw. `work` must
// not touch widgets; it hands results to the window's thread through queued calls, which are
// delivered before this returns. When the event loop is told to end in the middle (the program
// quits) `stop` is stopped, so that `work` ends soon: the wait then blocks until it has. Once `stop`
// is stopped the wait throws StepStopped after the worker has ended.
void RunOffThread(const std::function<void()>& work, StopRequest* stop = nullptr);

// Waits `duration` while the window keeps painting; throws StepStopped when `stop` is stopped by
// then.
void PaintingPause(std::chrono::milliseconds duration, StopRequest* stop = nullptr);

// For an exit that cuts the program off in the middle of a wait (the toolkit ends the process when
// its display goes away): stops the work of the running wait, if any, and waits for its worker up to
// `limit`, so that the program's exit handlers never run beside it. False when it has not ended by
// then (it waits on a device, the bus or the network). Nothing returns to the cut-off wait.
bool StopRunningWorkWithin(std::chrono::milliseconds limit);

// Throws StepStopped when `stop` is stopped.
void ThrowIfStopped(const StopRequest* stop);

}  // namespace wizard

#endif  // ULVENOR_WIZARD_STEPWAIT_H_
