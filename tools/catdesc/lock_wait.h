// Waiting for a lock that another run may hold, the same on every system: each system's
// DescriptionFolder::Lock says how one try goes.
#pragma once

#include <chrono>
#include <string>
#include <thread>

namespace catdesc::sys {

enum class LockTry { Taken, Busy, Failed };

// Calls `attempt` until it returns Taken (true) or Failed (false; it has set `error`), trying
// again every 20 ms while it returns Busy, for at most `seconds`: then false, with `error` saying
// that another run holds the lock.
template <typename Attempt>
bool WaitForLock(int seconds, std::string& error, Attempt attempt) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    switch (attempt()) {
      case LockTry::Taken:
        return true;
      case LockTry::Failed:
        return false;
      case LockTry::Busy:
        break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      error = "another run holds it (waited " + std::to_string(seconds) + " s)";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace catdesc::sys
