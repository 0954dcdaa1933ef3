// The event loop: the background tasks that have work run around the platform's
// wait, never inside their own run, the sleep bounded by the earliest task's due
// time, and the handlers of the watched descriptors called with what the wait found.
#include "platform/event_loop.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace kestran {

void EventLoop::insert_task(BackgroundTask& task) {
  if (task.runs_first()) {
    entries_.insert(entries_.begin(), {&task});
    return;
  }
  entries_.push_back({&task});
}

void EventLoop::add_task(BackgroundTask& task) {
  if (passes_ != 0) {
    added_.push_back(&task);
    return;
  }
  insert_task(task);
}

void EventLoop::remove_task(BackgroundTask& task) {
  std::erase(added_, &task);
  for (Entry& entry : entries_) {
    if (entry.task == &task) entry.removed = true;
  }
  settle_tasks();
}

void EventLoop::settle_tasks() {
  if (passes_ != 0) return;
  std::erase_if(entries_, [](const Entry& entry) { return entry.removed; });
  for (BackgroundTask* task : std::exchange(added_, {})) insert_task(*task);
  std::erase_if(watches_, [](const auto& entry) { return entry->removed; });
}

std::uint64_t EventLoop::add_watch(int fd, Interest interest, ReadyHandler handler,
                                   WhilePaused paused) {
  watches_.push_back(std::make_unique<WatchEntry>(
      WatchEntry{++last_watch_id_, fd, interest, std::move(handler), paused}));
  return last_watch_id_;
}

EventLoop::WatchEntry* EventLoop::find_watch(std::uint64_t id) {
  for (const auto& entry : watches_) {
    if (entry->id == id && !entry->removed) return entry.get();
  }
  return nullptr;
}

Interest EventLoop::interest_in(int fd) const {
  unsigned interest = 0;
  for (const auto& entry : watches_) {
    if (entry->fd == fd && !entry->removed) interest |= static_cast<unsigned>(entry->interest);
  }
  return static_cast<Interest>(interest);
}

std::size_t EventLoop::watches() const {
  return static_cast<std::size_t>(std::count_if(watches_.begin(), watches_.end(),
                                                [](const auto& entry) { return !entry->removed; }));
}

void EventLoop::remove_watch(std::uint64_t id) {
  if (WatchEntry* entry = find_watch(id)) entry->removed = true;
  settle_tasks();
}

void EventLoop::gather_watches(Polled& polled) {
  polled.descriptors.clear();
  polled.entries.clear();
  for (const auto& entry : watches_) {
    if (entry->removed || !may_call(*entry) || entry->interest == Interest::kNone) continue;
    polled.descriptors.push_back({entry->fd, entry->interest, {}});
    polled.entries.push_back(entry.get());
  }
}

void EventLoop::call_ready_handlers(Polled& polled) {
  ++passes_;  // a handler may unwatch: the entries stay until the pass is over
  for (std::size_t i = 0; i < polled.entries.size(); ++i) {
    WatchEntry& entry = *polled.entries[i];
    Readiness ready = polled.descriptors[i].ready;
    // An earlier handler may have changed what this one is watched for.
    ready.readable = ready.readable && wants_read(entry.interest);
    ready.writable = ready.writable && wants_write(entry.interest);
    if (entry.removed || !may_call(entry) || !ready.any()) continue;
    entry.calling = true;
    entry.handler(ready);
    entry.calling = false;
  }
  --passes_;
  settle_tasks();
}

bool EventLoop::may_call(const WatchEntry& entry) const {
  return !entry.calling && (pauses_ == 0 || entry.paused == WhilePaused::kHeard);
}

EventLoop::Watch::Watch(EventLoop& loop, int fd, Interest interest, ReadyHandler handler,
                        WhilePaused paused)
    : loop_(&loop),
      id_(loop.add_watch(fd, interest, std::move(handler), paused)),
      interest_(interest) {}

EventLoop::Watch::Watch(Watch&& other) noexcept
    : loop_(std::exchange(other.loop_, nullptr)), id_(other.id_), interest_(other.interest_) {}

EventLoop::Watch& EventLoop::Watch::operator=(Watch&& other) noexcept {
  if (this != &other) {
    reset();
    loop_ = std::exchange(other.loop_, nullptr);
    id_ = other.id_;
    interest_ = other.interest_;
  }
  return *this;
}

void EventLoop::Watch::set_interest(Interest interest) {
  interest_ = interest;
  if (loop_ == nullptr) return;
  if (WatchEntry* entry = loop_->find_watch(id_)) entry->interest = interest;
}

void EventLoop::Watch::reset() {
  if (loop_ == nullptr) return;
  std::exchange(loop_, nullptr)->remove_watch(id_);
}

bool EventLoop::has_work(BackgroundTask& task) {
  if (task.has_input()) return true;
  // Asked when its turn comes: a task earlier in the pass may have handed it work.
  const std::optional<std::int64_t> due = task.next_due_ms();
  return due && *due <= clock_.now_ms();
}

bool EventLoop::run_tasks() {
  if (pauses_ != 0) return false;
  bool news = false;
  // Nothing is inserted or erased while a pass goes on, so the index stays the task's.
  ++passes_;
  ++passes_begun_;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].running || entries_[i].removed) continue;
    BackgroundTask* const task = entries_[i].task;
    if (has_work(*task)) {
      entries_[i].running = true;
      task->run_background();
      entries_[i].running = false;
    }
    // A handler may have announced news for a task that had nothing to run.
    if (!entries_[i].removed) news = task->take_news() || news;
  }
  --passes_;
  settle_tasks();
  return news;
}

int EventLoop::bounded_by_due_tasks(int ms) {
  if (pauses_ != 0) return ms;
  const std::int64_t now = clock_.now_ms();
  std::int64_t bound = ms == kWaitForever ? std::numeric_limits<std::int64_t>::max() : ms;
  for (const Entry& entry : entries_) {
    if (entry.running || entry.removed) continue;
    if (const auto due = entry.task->next_due_ms())
      bound = std::min(bound, std::max<std::int64_t>(*due - now, 0));
  }
  if (bound == std::numeric_limits<std::int64_t>::max()) return kWaitForever;
  return static_cast<int>(std::min<std::int64_t>(bound, std::numeric_limits<int>::max()));
}

void EventLoop::request_stop(int signal_number) {
  if (!stop_) stop_ = signal_number;
}

bool EventLoop::stop_may_unwind() const {
  // Inside a task's run or a handler's call the work under way is finished first:
  // a call half-written to the log must not be cut off. A paused dialogue writes
  // nothing that a stop could leave half done.
  return stop_ && !stop_thrown_ && stop_unwinds_ != 0 && passes_ == 0;
}

bool EventLoop::give_up_pause() {
  if (pauses_ == 0) return false;
  pause_given_up_ = true;
  return true;
}

void EventLoop::unwind_if_stopping() {
  if (stop_may_unwind()) {
    stop_thrown_ = true;
    throw StopRequested{*stop_};
  }
  if (pause_given_up_ && passes_ == 0) throw PauseGivenUp{};
}

void EventLoop::wait_for_input(int ms) {
  unwind_if_stopping();
  wait_once(ms);
  unwind_if_stopping();
}

void EventLoop::wait_once(int ms) {
  const std::int64_t start = clock_.now_ms();
  // What came in while the program was busy is taken before it sleeps; the time
  // that takes counts as part of the wait.
  if (run_tasks() || stop_may_unwind()) return;
  int left = ms;
  if (ms != kWaitForever) {
    left = static_cast<int>(std::max<std::int64_t>(ms - (clock_.now_ms() - start), 0));
  }
  if (waits_ == polled_.size()) polled_.emplace_back();
  Polled& polled = polled_[waits_];
  gather_watches(polled);
  {
    // A wait made by a handler takes the next set of descriptors.
    struct Depth {
      std::size_t& waits;
      explicit Depth(std::size_t& count) : waits(++count) {}
      ~Depth() { --waits; }
      Depth(const Depth&) = delete;
      Depth& operator=(const Depth&) = delete;
    } const depth(waits_);
    clock_.wait_watching(bounded_by_due_tasks(left), polled.descriptors);
    call_ready_handlers(polled);
  }
  run_tasks();
}

}  // namespace kestran
