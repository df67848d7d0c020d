// How a step of the check waits without freezing the window: the window's thread keeps painting and
// answering the desktop while the work runs on a worker thread or the pause runs out. Nothing else
// of the program runs meanwhile: the step's BusyScope drops input and holds socket notifiers back.
#ifndef ULVENOR_WIZARD_STEPWAIT_H_
#define ULVENOR_WIZARD_STEPWAIT_H_

#include <chrono>
#include <functional>

namespace wizard {

// Runs `work` on a worker thread and returns when it has ended, throwing what it threw. `work` must
// not touch widgets; it hands results to the window's thread through queued calls, which are
// delivered before this returns. `abandon` runs when the program quits in the middle (the event
// loop is told to end): it should make `work` end soon, since the wait then blocks until it has.
void RunOffThread(const std::function<void()>& work, const std::function<void()>& abandon = {});

// Waits `duration` while the window keeps painting.
void PaintingPause(std::chrono::milliseconds duration);

}  // namespace wizard

#endif  // ULVENOR_WIZARD_STEPWAIT_H_
