#include "core/ending.h"

#include <thread>
#include <utility>

#include "platform/process/stdio.h"

namespace core {

void EndUnlessEndedWithin(std::chrono::milliseconds grace, int exit_code, std::function<void()> last_words) {
  auto end = [exit_code](const std::function<void()>& words) {
    if (words) words();
    platform::EndProcessNow(exit_code);
  };
  try {
    // Detached: it outlives any frame of the program, and a program that ends first takes it along.
    std::thread([grace, end, words = last_words] {
      std::this_thread::sleep_for(grace);
      end(words);
    }).detach();
  } catch (...) {
    end(last_words);
  }
}

}  // namespace core
