// The program's one wait. Every wait of every screen (a key, a delay, a modem
// reply) goes through `EventLoop::wait_for_input`, which keeps the background
// tasks running while it sleeps in the platform's own wait (`Clock::wait_watching`:
// the terminal, the serial port, the timers, the watched descriptors). So whatever screen is up,
// the modem is read and its calls are logged; the screen only sees its keys.
//
// A wake runs only the tasks that have something to do: one whose own time has
// come (`next_due_ms`), or one that says input waits for it that only it can see
// (`has_input`: bytes the wait read into the serial port's queue). Descriptors are
// not the tasks' business: their handlers are called for what the wait found, and
// a handler that leaves work for its task makes it due. So an idle task costs a
// wake nothing but the two questions. A task never runs inside its own run: a wait
// made from inside it (a tone's delay) runs only the other tasks. While a `Pause`
// lives, no task runs at all, for dialogues that must have the device to themselves.
//
// A run may add and remove tasks (the receiver goes when the copy stands down): a
// removed task is only marked, so that the pass goes on over the others, and an
// added one joins when no pass is going on any more, from the next pass on.
//
// A descriptor is watched with an `EventLoop::Watch`: for reading, writing or both
// (the interest may change at any time, and kNone leaves it out of the wait), with
// a handler that the wait calls when the descriptor is ready for that, as libevent
// and sd-event do. So nothing waits on one descriptor: whoever owns it keeps it
// non-blocking, reads or writes what is ready when called, and says what it wants
// next. A handler is never called inside its own call, nor while a `Pause` lives;
// it may change any watch, its own too. A watch made to be heard while paused
// (the stop signals, the control socket: they never touch a paused dialogue's
// device) is called during a `Pause` as well.
//
// A request to stop (a stop signal) is kept by the loop. While a `StopUnwinds`
// lives, the first wait after it that is not inside a task's run or a handler's
// call throws `StopRequested`, once: whatever screen is waiting then unwinds to the
// one that made the scope, which ends the program the normal way. A paused wait
// unwinds too: a dialogue that has the device to itself (the modem's
// initialisation, seconds with a modem that does not answer) is given up. A
// removal of the copy gives a pause up the same way (`give_up_pause`), without
// ending the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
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
  // A task whose work is urgent runs before the others in every pass (the rest run
  // in the order they were added).
  virtual bool runs_first() const { return false; }
  // True while input waits for the task that the loop cannot see: bytes already
  // taken into a queue by the wait. Asked in every pass, so it only looks at memory.
  virtual bool has_input() { return false; }

  // True once after a run found what the waiter may be waiting for (a call
  // queued, the shell ended): the wait then returns at once instead of sleeping
  // on, even when that run came before its sleep.
  bool take_news() { return std::exchange(news_, false); }

 protected:
  void announce_news() { news_ = true; }

 private:
  bool news_ = false;
};

using ReadyHandler = std::function<void(Readiness)>;

// Whether a watch's handler is called while a `EventLoop::Pause` lives.
enum class WhilePaused : std::uint8_t {
  kWaits,  // called once the pause is over
  kHeard,  // called all the same: it touches nothing a paused dialogue owns
};

// Thrown out of a wait by a stop request (see above); the signal that asked.
struct StopRequested {
  int signal_number;
};

// Thrown out of the paused waits once the pause was given up (`give_up_pause`),
// until it ends: the dialogue that paused the loop catches it and ends unfinished.
struct PauseGivenUp {};

class EventLoop {
 public:
  explicit EventLoop(Clock& clock) : clock_(clock) {}
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  Clock& clock() { return clock_; }
  // What `fd` is watched for now, by all its watches together.
  Interest interest_in(int fd) const;
  // How many descriptors are watched (for anything, or for nothing just now).
  std::size_t watches() const;
  // Counts the passes over the tasks: work handed over in one pass can be left
  // for the next, which comes after the waiter has handled that pass's news.
  std::uint64_t passes_begun() const { return passes_begun_; }

  // Runs the tasks that have work, sleeps up to `ms` milliseconds (kWaitForever: no
  // limit) or until input arrives or a task falls due, calls the ready descriptors'
  // handlers and runs the tasks that have work now. Returning early without a key
  // is allowed; callers re-check.
  void wait_for_input(int ms);

  void add_task(BackgroundTask& task);
  void remove_task(BackgroundTask& task);

  // The program is asked to end (the first request counts).
  void request_stop(int signal_number);
  std::optional<int> stop_requested() const { return stop_; }

  // Asks whatever paused the loop to end (a removal wants the device it has to
  // itself): from here on its waits throw `PauseGivenUp`, outside the handler or
  // task that asked. False when nothing is paused.
  bool give_up_pause();

  // While one lives, a stop request unwinds the waits (see above); scopes nest.
  class StopUnwinds {
   public:
    explicit StopUnwinds(EventLoop& loop) : loop_(loop) { ++loop_.stop_unwinds_; }
    ~StopUnwinds() { --loop_.stop_unwinds_; }
    StopUnwinds(const StopUnwinds&) = delete;
    StopUnwinds& operator=(const StopUnwinds&) = delete;

   private:
    EventLoop& loop_;
  };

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

  // A descriptor watched for as long as the object lives (or until `reset`, which
  // comes before the descriptor is closed). Movable, so that it can live beside
  // the descriptor it watches.
  class Watch {
   public:
    Watch() = default;
    Watch(EventLoop& loop, int fd, Interest interest, ReadyHandler handler,
          WhilePaused paused = WhilePaused::kWaits);
    ~Watch() { reset(); }
    Watch(Watch&& other) noexcept;
    Watch& operator=(Watch&& other) noexcept;
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    void set_interest(Interest interest);
    Interest interest() const { return interest_; }
    bool watching() const { return loop_ != nullptr; }
    void reset();

   private:
    EventLoop* loop_ = nullptr;
    std::uint64_t id_ = 0;
    Interest interest_ = Interest::kNone;
  };

  // No task runs while one of these lives (pauses nest).
  class Pause {
   public:
    explicit Pause(EventLoop& loop) : loop_(loop) { ++loop_.pauses_; }
    ~Pause() {
      if (--loop_.pauses_ == 0) loop_.pause_given_up_ = false;
    }
    Pause(const Pause&) = delete;
    Pause& operator=(const Pause&) = delete;

   private:
    EventLoop& loop_;
  };

 private:
  struct WatchEntry {
    std::uint64_t id;
    int fd;
    Interest interest;
    ReadyHandler handler;
    WhilePaused paused;
    bool calling = false;
    bool removed = false;  // as Entry's
  };
  // One wait's descriptors and whose they are; one per nested wait, kept so that
  // waking allocates nothing.
  struct Polled {
    std::vector<WatchedDescriptor> descriptors;
    std::vector<WatchEntry*> entries;
  };
  struct Entry {
    BackgroundTask* task = nullptr;
    bool running = false;
    bool removed = false;  // left in place until no pass goes over the list
  };
  // True when a task announced news (in its run or in a handler of its own).
  bool run_tasks();
  // Whether `task` has work in this pass: input, or its time has come.
  bool has_work(BackgroundTask& task);
  // One wait: the tasks, the sleep, the ready handlers, the tasks.
  void wait_once(int ms);
  // Throws the stop request where a wait may unwind (once), and a given-up pause.
  bool stop_may_unwind() const;
  void unwind_if_stopping();
  void insert_task(BackgroundTask& task);
  // The marked tasks dropped and the added ones taken in, once no pass is going on.
  void settle_tasks();
  std::uint64_t add_watch(int fd, Interest interest, ReadyHandler handler, WhilePaused paused);
  // Whether the entry's handler may be called now (not in its own call, nor paused).
  bool may_call(const WatchEntry& entry) const;
  WatchEntry* find_watch(std::uint64_t id);
  void remove_watch(std::uint64_t id);
  // The descriptors a wait watches, gathered into `polled`.
  void gather_watches(Polled& polled);
  // The handlers of the descriptors the wait found ready.
  void call_ready_handlers(Polled& polled);
  // How long a wait of `ms` may sleep before the earliest task falls due.
  int bounded_by_due_tasks(int ms);

  Clock& clock_;
  std::vector<Entry> entries_;
  std::vector<BackgroundTask*> added_;  // added during a pass
  // Passes going on, over the tasks or the ready handlers (a run may wait, and so
  // nest one).
  int passes_ = 0;
  std::uint64_t passes_begun_ = 0;
  int pauses_ = 0;
  bool pause_given_up_ = false;
  // Entries stay where they are while a handler runs (it may add watches).
  std::vector<std::unique_ptr<WatchEntry>> watches_;
  std::uint64_t last_watch_id_ = 0;
  std::deque<Polled> polled_;  // by depth of nested waits
  std::size_t waits_ = 0;      // waits going on
  std::optional<int> stop_;
  int stop_unwinds_ = 0;
  bool stop_thrown_ = false;
};

}  // namespace kestran
