// How long the GUI thread went without serving its events: a timer on the
// GUI thread ticks every few milliseconds while a GuiGap lives, and the
// longest time between two ticks (or from the last tick to now) is the
// longest the window could not have answered. A GuiWatchdog ends a test
// whose GUI thread stops answering for good, instead of letting it hang
// until it is killed without a word.
#pragma once

#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

namespace testsupport {

class GuiGap {
 public:
  using Clock = std::chrono::steady_clock;

  explicit GuiGap(std::chrono::milliseconds period = std::chrono::milliseconds(10)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.start(int(period.count()));
    Restart();
  }
  GuiGap(const GuiGap&) = delete;
  GuiGap& operator=(const GuiGap&) = delete;

  // Forgets the gaps so far.
  void Restart() {
    last_ = Clock::now().time_since_epoch().count();
    longest_ = {};
  }
  // The longest gap since the start (or the last restart), the one still
  // open included.
  std::chrono::milliseconds Longest() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::max(longest_, SinceLastTick()));
  }
  // The gap still open; from any thread.
  Clock::duration SinceLastTick() const { return Clock::now() - Clock::time_point(Clock::duration(last_.load())); }

 private:
  void Tick() {
    const Clock::time_point now = Clock::now();
    longest_ = std::max(longest_, SinceLastTick());
    last_ = now.time_since_epoch().count();
  }

  QTimer timer_;
  std::atomic<Clock::rep> last_{0};
  Clock::duration longest_{};
};

// Watches a GuiGap from a thread of its own: once the GUI thread has not
// answered for `rescueAfter`, `rescue` runs there (say, to end the faults a
// test made, so that the window can come back and the test report what it
// measured); once it has not answered for `giveUpAfter`, `lastWords` runs
// and the test program ends with a message saying so.
class GuiWatchdog {
 public:
  GuiWatchdog(const GuiGap& gap, std::chrono::seconds rescueAfter, std::function<void()> rescue,
              std::chrono::seconds giveUpAfter, std::function<void()> lastWords = {})
      : thread_([=, this, &gap] {
          bool rescued = false;
          std::unique_lock<std::mutex> lock(mutex_);
          while (!done_.wait_for(lock, std::chrono::milliseconds(100), [this] { return ended_; })) {
            const auto silent = gap.SinceLastTick();
            if (!rescued && silent >= rescueAfter) {
              rescued = true;
              rescued_ = true;
              std::fprintf(stderr, "The GUI thread has not answered for %lld s: the test ends its faults.\n",
                           static_cast<long long>(rescueAfter.count()));
              if (rescue) rescue();
            }
            if (silent >= giveUpAfter) {
              if (lastWords) lastWords();
              std::fprintf(stderr, "The GUI thread has not answered for %lld s: the test gives up.\n",
                           static_cast<long long>(giveUpAfter.count()));
              std::fflush(stdout);
              std::fflush(stderr);
              std::_Exit(1);
            }
          }
        }) {}
  ~GuiWatchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
    }
    done_.notify_all();
    thread_.join();
  }
  GuiWatchdog(const GuiWatchdog&) = delete;
  GuiWatchdog& operator=(const GuiWatchdog&) = delete;

  // Whether the rescue had to run.
  bool Rescued() const { return rescued_; }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool ended_ = false;
  std::atomic<bool> rescued_{false};
  std::thread thread_;
};

}  // namespace testsupport
