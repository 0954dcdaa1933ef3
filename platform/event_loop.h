// The program's one wait. Every wait of every screen (a key, a delay, a modem
// reply) goes through `EventLoop::wait_for_input`, which keeps the background
// tasks running while it sleeps in the platform's own wait (`Clock::wait_for_input`:
// the terminal, the serial port, the timers). So whatever screen is up, the modem
// is read and its calls are logged; the screen only sees its keys.
//
// A task is run on every wake of the loop and when its own time falls due; it
// finds its input itself without waiting (a serial queue, a clock), so being run
// without input costs it a check. A task never runs inside its own run: a wait made
// from inside it (a tone's delay) runs only the other tasks. While a `Pause` lives,
// no task runs at all, for dialogues that must have the device to themselves.
//
// A run may add and remove tasks (the receiver goes when the copy stands down): a
// removed task is only marked, so that the pass goes on over the others, and an
// added one joins when no pass is going on any more, from the next pass on.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/clock.h"

namespace kestran {

class BackgroundTask {
 public:
  virtual ~BackgroundTask() = default;
  // Does whatever is waiting. Never draws: the screen belongs to whoever waits.
  virtual void run_background() = 0;
  // The clock time (`Clock::now_ms`) at which the task must run even when no input
  // comes; nothing when only input concerns it.
  virtual std::optional<std::int64_t> next_due_ms() = 0;
  // A task whose work is urgent runs before the others on every wake (the rest run
  // in the order they were added).
  virtual bool runs_first() const { return false; }

  // True once after a run found what the waiter may be waiting for (a call
  // queued, the shell ended): the wait then returns at once instead of sleeping
  // on, even when that run came before its sleep.
  bool take_news() { return std::exchange(news_, false); }

 protected:
  void announce_news() { news_ = true; }

 private:
  bool news_ = false;
};

class EventLoop {
 public:
  explicit EventLoop(Clock& clock) : clock_(clock) {}
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Runs the tasks, sleeps up to `ms` milliseconds (kWaitForever: no limit) or
  // until input arrives or a task falls due, and runs the tasks again. Returning
  // early without a key is allowed; callers re-check.
  void wait_for_input(int ms);

  void add_task(BackgroundTask& task);
  void remove_task(BackgroundTask& task);

  // A task registered for as long as the object lives.
  class Registration {
   public:
    Registration(EventLoop& loop, BackgroundTask& task) : loop_(loop), task_(task) {
      loop_.add_task(task_);
    }
    ~Registration() { loop_.remove_task(task_); }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

   private:
    EventLoop& loop_;
    BackgroundTask& task_;
  };

  // No task runs while one of these lives (pauses nest).
  class Pause {
   public:
    explicit Pause(EventLoop& loop) : loop_(loop) { ++loop_.pauses_; }
    ~Pause() { --loop_.pauses_; }
    Pause(const Pause&) = delete;
    Pause& operator=(const Pause&) = delete;

   private:
    EventLoop& loop_;
  };

 private:
  struct Entry {
    BackgroundTask* task = nullptr;
    bool running = false;
    bool removed = false;  // left in place until no pass goes over the list
  };
  // True when a task announced news.
  bool run_tasks();
  void insert_task(BackgroundTask& task);
  // The marked tasks dropped and the added ones taken in, once no pass is going on.
  void settle_tasks();
  // How long a wait of `ms` may sleep before the earliest task falls due.
  int bounded_by_due_tasks(int ms);

  Clock& clock_;
  std::vector<Entry> entries_;
  std::vector<BackgroundTask*> added_;  // added during a pass
  int passes_ = 0;                      // passes going on (a run may wait, and so nest one)
  int pauses_ = 0;
};

}  // namespace kestran
