// Scripts' holds and sleeps under a test's control, put back as they were
// when the test ends.
#pragma once

#include <algorithm>
#include <chrono>
#include <numeric>
#include <thread>
#include <vector>

#include "registers/command_script.h"

namespace testsupport {

// Every script's hold while one lives. A script without end is handed over
// after its hold whatever its length: a short hold spares a test a second
// at each run.
class ScriptHold {
 public:
  explicit ScriptHold(std::chrono::milliseconds hold = std::chrono::milliseconds(20))
      : saved_(CommandScript::DefaultHold()) {
    CommandScript::SetDefaultHold(hold);
  }
  ~ScriptHold() { CommandScript::SetDefaultHold(saved_); }
  ScriptHold(const ScriptHold&) = delete;
  ScriptHold& operator=(const ScriptHold&) = delete;

 private:
  std::chrono::milliseconds saved_;
};

// Every tick's time while one lives: a test that counts a tick's lines
// gives it time enough for them on a loaded machine.
class ScriptTickTime {
 public:
  explicit ScriptTickTime(std::chrono::milliseconds time = std::chrono::seconds(10))
      : saved_(CommandScript::TickTime()) {
    CommandScript::SetTickTime(time);
  }
  ~ScriptTickTime() { CommandScript::SetTickTime(saved_); }
  ScriptTickTime(const ScriptTickTime&) = delete;
  ScriptTickTime& operator=(const ScriptTickTime&) = delete;

 private:
  std::chrono::milliseconds saved_;
};

// The sleeps the runs ask for while one lives. Each is slept for at most
// `longest`, so that a hold's own clock decides when it ends; a negative
// `longest` sleeps each whole.
class WatchedSleeps {
 public:
  explicit WatchedSleeps(std::chrono::milliseconds longest = std::chrono::milliseconds(2)) {
    longest_ = longest;
    asked_.clear();
    CommandScript::SetSleep(Sleep);
  }
  ~WatchedSleeps() { CommandScript::SetSleep(nullptr); }
  WatchedSleeps(const WatchedSleeps&) = delete;
  WatchedSleeps& operator=(const WatchedSleeps&) = delete;

  void SetLongest(std::chrono::milliseconds longest) { longest_ = longest; }
  void Clear() { asked_.clear(); }
  const std::vector<int>& Asked() const { return asked_; }
  int Most() const { return asked_.empty() ? 0 : *std::max_element(asked_.begin(), asked_.end()); }
  int All() const { return std::accumulate(asked_.begin(), asked_.end(), 0); }

 private:
  static void Sleep(int ms) {
    asked_.push_back(ms);
    const int slept = longest_.count() < 0 ? ms : std::min(ms, int(longest_.count()));
    std::this_thread::sleep_for(std::chrono::milliseconds(slept));
  }

  static inline std::vector<int> asked_;
  static inline std::chrono::milliseconds longest_{2};
};

}  // namespace testsupport
