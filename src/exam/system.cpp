/*
 * Runs a delayed task on a detached thread.
 */
#include "exam/system.h"

#include <system_error>
#include <thread>
#include <utility>

namespace exam {

bool System::RunLater(std::chrono::milliseconds delay, std::function<void()> task) {
  try {
    std::thread([delay, task = std::move(task)] {
      std::this_thread::sleep_for(delay);
      // The catch below covers only thread creation; an exception escaping here terminates the
      // process.
      task();
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;  // no thread to be had
  }
}

}  // namespace exam
