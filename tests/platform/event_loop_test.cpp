// The event loop on the simulated PC's virtual clock: tasks run when they have
// input or fall due, never inside their own run, and not at all while paused; a
// wake runs only the tasks that have work.
#include "platform/event_loop.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <csignal>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sim/simulated_pc.h"

namespace kestran {
namespace {

// Records when it ran; may fall due, and may wait inside its own run. Unless told
// otherwise it always has input, and so runs in every pass.
class RecordingTask final : public BackgroundTask {
 public:
  explicit RecordingTask(SimulatedPc& pc) : pc_(pc) {}
  void run_background() override {
    runs.push_back(pc_.now_ms());
    if (due && pc_.now_ms() >= *due) due.reset();
    if (during_run) during_run();
    if (news) announce_news();
    news = false;
  }
  std::optional<std::int64_t> next_due_ms() override { return due; }
  bool runs_first() const override { return urgent; }
  bool has_input() override { return input(); }

  std::vector<std::int64_t> runs;
  std::function<bool()> input = [] { return true; };
  std::optional<std::int64_t> due;
  std::function<void()> during_run;
  bool news = false;  // announced by the next run
  bool urgent = false;

 private:
  SimulatedPc& pc_;
};

class EventLoopTest : public ::testing::Test {
 protected:
  SimulatedPc pc;
  EventLoop loop{pc};
  RecordingTask task{pc};
};

TEST_F(EventLoopTest, ATaskRunsWhenModemBytesEndTheWait) {
  const EventLoop::Registration registered(loop, task);
  pc.serial().com_open(PortRecord{});
  pc.serial().com_enable_receive();
  pc.serial().deliver("R", 700);
  loop.wait_for_input(kWaitForever);
  EXPECT_EQ(pc.now_ms(), 700);
  EXPECT_EQ(task.runs.back(), 700);
}

// A run before the sleep that finds what the waiter waits for (the shell ended, a
// call queued) ends the wait at once: otherwise it would sleep on past the news.
TEST_F(EventLoopTest, NewsFoundBeforeTheSleepEndsTheWaitAtOnce) {
  const EventLoop::Registration registered(loop, task);
  task.news = true;
  loop.wait_for_input(kWaitForever);  // nothing scripted: sleeping would never end
  EXPECT_EQ(pc.now_ms(), 0);
  EXPECT_EQ(task.runs, (std::vector<std::int64_t>{0}));
  // The news is told once: the next wait sleeps as usual.
  loop.wait_for_input(500);
  EXPECT_EQ(pc.now_ms(), 500);
}

TEST_F(EventLoopTest, ADueTaskEndsTheSleepAtItsTimeAndNotBefore) {
  const EventLoop::Registration registered(loop, task);
  task.due = 3000;
  loop.wait_for_input(10000);
  EXPECT_EQ(pc.now_ms(), 3000);
  EXPECT_EQ(task.runs, (std::vector<std::int64_t>{0, 3000}));
}

TEST_F(EventLoopTest, ATaskNeverRunsInsideItsOwnRunButOthersDo) {
  RecordingTask other{pc};
  const EventLoop::Registration first(loop, task);
  const EventLoop::Registration second(loop, other);
  task.during_run = [this] {
    task.during_run = nullptr;
    loop.wait_for_input(50);  // a tone's delay inside the task
  };
  loop.wait_for_input(100);
  EXPECT_EQ(task.runs, (std::vector<std::int64_t>{0, 100}));
  EXPECT_EQ(other.runs, (std::vector<std::int64_t>{0, 50, 50, 100}));
}

// The receiver's task is added after the program's own and must still run first,
// so that a call is on disk before anything else is looked at.
TEST_F(EventLoopTest, AnUrgentTaskRunsBeforeTheTasksAddedBeforeIt) {
  RecordingTask urgent{pc};
  RecordingTask last{pc};
  urgent.urgent = true;
  std::vector<const RecordingTask*> order;
  for (RecordingTask* each : {&task, &urgent, &last}) {
    each->during_run = [&order, each] { order.push_back(each); };
  }
  const EventLoop::Registration first(loop, task);
  const EventLoop::Registration second(loop, urgent);
  const EventLoop::Registration third(loop, last);
  loop.wait_for_input(0);
  EXPECT_EQ(order,
            (std::vector<const RecordingTask*>{&urgent, &task, &last, &urgent, &task, &last}));
}

// The copy standing down removes the receiver (the first task) from inside the
// control socket's run: the tasks after it still run in that pass.
TEST_F(EventLoopTest, RemovingAnEarlierTaskDuringARunSkipsNoOther) {
  RecordingTask earlier{pc};
  RecordingTask later{pc};
  std::optional<EventLoop::Registration> first(std::in_place, loop, earlier);
  const EventLoop::Registration second(loop, task);
  const EventLoop::Registration third(loop, later);
  task.during_run = [&] { first.reset(); };
  loop.wait_for_input(0);
  EXPECT_EQ(earlier.runs, (std::vector<std::int64_t>{0}));
  EXPECT_EQ(task.runs, (std::vector<std::int64_t>{0, 0}));
  EXPECT_EQ(later.runs, (std::vector<std::int64_t>{0, 0}));
}

// A task added by a run (urgent or not) joins from the next pass on; the pass that
// added it runs each task once.
TEST_F(EventLoopTest, ATaskAddedDuringARunJoinsTheNextPass) {
  for (const bool urgent : {true, false}) {
    SCOPED_TRACE(urgent ? "runs first" : "runs last");
    RecordingTask added{pc};
    added.urgent = urgent;
    RecordingTask current{pc};
    std::optional<EventLoop::Registration> joined;
    current.during_run = [&] {
      if (!joined) joined.emplace(loop, added);
    };
    const EventLoop::Registration registered(loop, current);
    loop.wait_for_input(0);
    EXPECT_EQ(current.runs, (std::vector<std::int64_t>{0, 0}));
    EXPECT_EQ(added.runs, (std::vector<std::int64_t>{0}));
  }
}

// A task removed and added again by one run is there once, for the next pass.
TEST_F(EventLoopTest, ATaskRemovedAndAddedAgainDuringARunIsThereOnce) {
  RecordingTask receiver{pc};
  std::optional<EventLoop::Registration> receiving(std::in_place, loop, receiver);
  const EventLoop::Registration registered(loop, task);
  bool replaced = false;
  task.during_run = [&] {
    if (std::exchange(replaced, true)) return;
    receiving.reset();
    receiving.emplace(loop, receiver);
  };
  loop.wait_for_input(0);
  loop.wait_for_input(0);
  EXPECT_EQ(receiver.runs, (std::vector<std::int64_t>{0, 0, 0, 0}));
}

// Two connected sockets: one end watched, the other the test's.
class Socketpair {
 public:
  Socketpair() {
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends_.data());
  }
  ~Socketpair() {
    for (const int fd : ends_) ::close(fd);
  }
  Socketpair(const Socketpair&) = delete;
  Socketpair& operator=(const Socketpair&) = delete;
  int watched() const { return ends_[0]; }
  void say(std::string_view text) const { ::send(ends_[1], text.data(), text.size(), 0); }

 private:
  std::array<int, 2> ends_{-1, -1};
};

// A handler is called for what its descriptor is watched for, before any virtual
// time passes; a descriptor watched for nothing does not end the wait.
TEST_F(EventLoopTest, AWatchedDescriptorIsHandledForWhatItIsWatchedFor) {
  const Socketpair pair;
  std::vector<std::string> calls;
  EventLoop::Watch watch(loop, pair.watched(), Interest::kRead, [&](Readiness ready) {
    calls.push_back(std::string(ready.readable ? "r" : "") + (ready.writable ? "w" : ""));
    std::array<char, 16> bytes{};
    while (::recv(pair.watched(), bytes.data(), bytes.size(), 0) > 0) {
    }
  });
  loop.wait_for_input(1000);  // nothing to read: the time passes
  EXPECT_EQ(pc.now_ms(), 1000);
  EXPECT_TRUE(calls.empty());

  pair.say("x");
  loop.wait_for_input(1000);
  EXPECT_EQ(pc.now_ms(), 1000);
  watch.set_interest(Interest::kReadWrite);
  loop.wait_for_input(1000);
  watch.set_interest(Interest::kNone);
  pair.say("y");
  loop.wait_for_input(1000);
  EXPECT_EQ(calls, (std::vector<std::string>{"r", "w"}));
  EXPECT_EQ(pc.now_ms(), 2000);
  EXPECT_EQ(loop.interest_in(pair.watched()), Interest::kNone);
  watch.reset();
  EXPECT_EQ(loop.watches(), 0U);
}

// A handler may end another's watch (a client dropped while the others are served)
// or add one (a connection accepted); a wait inside a handler never calls it again,
// and no handler is called while paused.
TEST_F(EventLoopTest, HandlersMayChangeTheWatchesAndAreNeverCalledInsideTheirOwnCall) {
  const Socketpair first_pair;
  const Socketpair second_pair;
  int first_calls = 0;
  int second_calls = 0;
  int added_calls = 0;
  EventLoop::Watch second;
  EventLoop::Watch added;
  EventLoop::Watch first(loop, first_pair.watched(), Interest::kWrite, [&](Readiness /*ready*/) {
    ++first_calls;
    second.reset();
    added = EventLoop::Watch(loop, second_pair.watched(), Interest::kWrite,
                             [&](Readiness /*ready*/) { ++added_calls; });
    loop.wait_for_input(10);  // a tone's delay inside the handler
  });
  second = EventLoop::Watch(loop, second_pair.watched(), Interest::kWrite,
                            [&](Readiness /*ready*/) { ++second_calls; });
  loop.wait_for_input(0);
  EXPECT_EQ(first_calls, 1);
  EXPECT_EQ(second_calls, 0);
  EXPECT_EQ(added_calls, 1);  // from the wait inside the first handler
  first.set_interest(Interest::kNone);
  {
    const EventLoop::Pause paused(loop);
    loop.wait_for_input(500);
  }
  EXPECT_EQ(added_calls, 1);
  EXPECT_EQ(pc.now_ms(), 500);  // the added watch was ready: the inner wait took no time
}

// A wake runs the task whose input came or whose time has come, and no other: a
// descriptor's readiness is its handler's, the modem's bytes the reader's.
TEST_F(EventLoopTest, AWakeRunsOnlyTheTasksWithInputOrWhoseTimeHasCome) {
  RecordingTask idle{pc};
  RecordingTask timed{pc};
  RecordingTask reader{pc};
  idle.input = timed.input = [] { return false; };
  timed.due = 300;
  reader.input = [this] { return pc.serial().com_has_queued(); };
  reader.during_run = [this] {
    while (pc.serial().com_receive_queued() >= 0) {
    }
  };
  const EventLoop::Registration first(loop, idle);
  const EventLoop::Registration second(loop, timed);
  const EventLoop::Registration third(loop, reader);
  pc.serial().com_open(PortRecord{});
  pc.serial().com_enable_receive();
  pc.serial().deliver("RING", 200);
  const Socketpair pair;
  int handled = 0;
  const EventLoop::Watch watch(loop, pair.watched(), Interest::kRead, [&](Readiness) {
    ++handled;
    std::array<char, 8> bytes{};
    (void)::recv(pair.watched(), bytes.data(), bytes.size(), 0);
  });
  pair.say("x");

  for (int wake = 0; wake < 4; ++wake) loop.wait_for_input(1000);
  EXPECT_EQ(handled, 1);
  EXPECT_TRUE(idle.runs.empty());
  EXPECT_EQ(timed.runs, (std::vector<std::int64_t>{300}));
  EXPECT_EQ(reader.runs, (std::vector<std::int64_t>{200}));
}

TEST_F(EventLoopTest, NoTaskRunsWhilePausedOrAfterItIsRemoved) {
  {
    const EventLoop::Registration registered(loop, task);
    task.due = 10;
    const EventLoop::Pause paused(loop);
    loop.wait_for_input(1000);
    EXPECT_EQ(pc.now_ms(), 1000);  // a paused task's due time does not end the sleep
    EXPECT_TRUE(task.runs.empty());
  }
  loop.wait_for_input(1000);
  EXPECT_TRUE(task.runs.empty());
}

// A stop request unwinds only where a monitor catches it, never a wait inside a
// task's run (the call being written is finished first), and only once: the ending
// may wait itself.
TEST_F(EventLoopTest, AStopRequestUnwindsTheNextWaitOutsideATaskOnce) {
  EventLoop uncaught{pc};
  uncaught.request_stop(SIGTERM);
  uncaught.wait_for_input(100);
  EXPECT_EQ(pc.now_ms(), 100);

  const EventLoop::Registration registered(loop, task);
  const EventLoop::StopUnwinds unwinds(loop);
  bool task_finished = false;
  task.during_run = [&] {
    task.during_run = nullptr;
    loop.request_stop(SIGHUP);
    loop.wait_for_input(50);
    task_finished = true;
  };
  {
    const EventLoop::Pause paused(loop);
    loop.wait_for_input(10);
  }
  EXPECT_EQ(pc.now_ms(), 110);
  std::optional<int> unwound_by;
  try {
    loop.wait_for_input(1000);
  } catch (const StopRequested& request) {
    unwound_by = request.signal_number;
  }
  EXPECT_EQ(unwound_by, SIGHUP);
  EXPECT_TRUE(task_finished);
  EXPECT_EQ(pc.now_ms(), 160);  // the task's wait, not the whole second
  loop.request_stop(SIGTERM);   // the first request counts, and it was thrown
  loop.wait_for_input(100);
  EXPECT_EQ(pc.now_ms(), 260);
  EXPECT_EQ(loop.stop_requested(), SIGHUP);
}

// A paused dialogue hears only the watches made to be heard (the stop signals):
// their stop request gives the dialogue up at once, and the others wait for the
// pause's end.
TEST_F(EventLoopTest, APausedWaitHearsOnlyItsHeardWatchesAndUnwindsOnTheirStop) {
  const Socketpair signals;
  const Socketpair other;
  int other_calls = 0;
  const EventLoop::Watch stopping(
      loop, signals.watched(), Interest::kRead,
      [&](Readiness) {
        std::array<char, 8> bytes{};
        (void)::recv(signals.watched(), bytes.data(), bytes.size(), 0);
        loop.request_stop(SIGTERM);
      },
      WhilePaused::kHeard);
  const EventLoop::Watch waiting(loop, other.watched(), Interest::kRead, [&](Readiness) {
    ++other_calls;
    std::array<char, 8> bytes{};
    (void)::recv(other.watched(), bytes.data(), bytes.size(), 0);
  });
  other.say("x");
  const EventLoop::StopUnwinds unwinds(loop);
  std::optional<int> unwound_by;
  {
    const EventLoop::Pause paused(loop);
    loop.wait_for_input(100);
    EXPECT_EQ(pc.now_ms(), 100);  // the ready descriptor was not this wait's
    signals.say("T");
    try {
      loop.wait_for_input(5000);
    } catch (const StopRequested& request) {
      unwound_by = request.signal_number;
    }
  }
  EXPECT_EQ(unwound_by, SIGTERM);
  EXPECT_EQ(pc.now_ms(), 100);
  EXPECT_EQ(other_calls, 0);
  loop.wait_for_input(0);
  EXPECT_EQ(other_calls, 1);
}

// A removal gives a paused dialogue up: its waits throw from the handler's asking
// on, until the pause ends; then the loop waits as before.
TEST_F(EventLoopTest, AGivenUpPauseThrowsOutOfItsWaitsUntilItEnds) {
  EXPECT_FALSE(loop.give_up_pause());  // nothing paused
  const Socketpair control;
  bool gave_up = false;
  const EventLoop::Watch asking(
      loop, control.watched(), Interest::kRead,
      [&](Readiness) {
        std::array<char, 8> bytes{};
        (void)::recv(control.watched(), bytes.data(), bytes.size(), 0);
        gave_up = loop.give_up_pause();
      },
      WhilePaused::kHeard);
  int thrown = 0;
  {
    const EventLoop::Pause paused(loop);
    control.say("U");
    for (int wait = 0; wait < 2; ++wait) {
      try {
        loop.wait_for_input(1000);
      } catch (const PauseGivenUp&) {
        ++thrown;
      }
    }
  }
  EXPECT_TRUE(gave_up);
  EXPECT_EQ(thrown, 2);
  EXPECT_EQ(pc.now_ms(), 0);
  loop.wait_for_input(100);
  EXPECT_EQ(pc.now_ms(), 100);
}

}  // namespace
}  // namespace kestran
