// How a stopped program ends when something it waits on does not answer: a drive that stopped
// answering, a wedged bus, a silent server. The program's own way out is tried first; when it has
// not ended by the grace's end, the program says its last words and the process ends at once.
#ifndef ULVENOR_CORE_ENDING_H_
#define ULVENOR_CORE_ENDING_H_

#include <chrono>
#include <functional>

namespace core {

// What a stop leaves the program's own way out before it is cut short: within a second in all.
inline constexpr std::chrono::milliseconds kStopGrace{600};

// After `grace`, on a thread of its own: `last_words` (the stop's reason and the closing line into
// the run log, the log closed, a note on standard error), then the process ends with `exit_code`
// without waiting for anything. A program that ends by itself meanwhile never gets there.
// Everything `last_words` touches must live until the process ends. Without a thread to spare it
// all happens now.
void EndUnlessEndedWithin(std::chrono::milliseconds grace, int exit_code, std::function<void()> last_words);

}  // namespace core

#endif  // ULVENOR_CORE_ENDING_H_
