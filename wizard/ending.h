// The wizard's way out when a stop cannot wait: the window whose run log gets the last lines, and
// the end of the process a grace after a stop whatever a step waits on (a drive, the bus, the
// network). Any thread.
#ifndef ULVENOR_WIZARD_ENDING_H_
#define ULVENOR_WIZARD_ENDING_H_

#include <chrono>
#include <string>

class TMainForm;

namespace wizard {

// The window that says the program's last words. The window registers itself as soon as its log is
// open and leaves when it is destroyed.
void SetEndingWindow(TMainForm* form);
void LeaveEndingWindow(TMainForm* form);

// For an exit that the toolkit makes when the display goes away: TMainForm::EndAtExit.
void EndWindowAtExit(const std::string& reason);

// Stops the window's running step from any thread (a signal): see TMainForm::StopFromAnyThread.
// False when there is no window yet.
bool StopEndingWindow(const std::string& reason);

// The window's last words: the stop's reason, the closing line, the log closed; given up on when
// the window or its log is held for longer than `limit`.
void SayLastWords(std::chrono::milliseconds limit);

// For a second signal, which ends the process at once: the window's last words unless they are
// said, and the log's complete lines written out.
void SayLastWordsNow(std::chrono::milliseconds limit);

// Ends the process with `exit_code` unless it has ended by itself within core::kStopGrace; the
// window's last words come first.
void EndSoon(int exit_code);

}  // namespace wizard

#endif  // ULVENOR_WIZARD_ENDING_H_
