// The event loop: the background tasks run around the platform's wait, never
// inside their own run, and the sleep bounded by the earliest task's due time.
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
}

bool EventLoop::run_tasks() {
  if (pauses_ != 0) return false;
  bool news = false;
  // Nothing is inserted or erased while a pass goes on, so the index stays the task's.
  ++passes_;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].running || entries_[i].removed) continue;
    BackgroundTask* const task = entries_[i].task;
    entries_[i].running = true;
    task->run_background();
    entries_[i].running = false;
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

void EventLoop::wait_for_input(int ms) {
  const std::int64_t start = clock_.now_ms();
  // What came in while the program was busy is taken before it sleeps; the time
  // that takes counts as part of the wait.
  if (run_tasks()) return;
  int left = ms;
  if (ms != kWaitForever) {
    left = static_cast<int>(std::max<std::int64_t>(ms - (clock_.now_ms() - start), 0));
  }
  clock_.wait_for_input(bounded_by_due_tasks(left));
  run_tasks();
}

}  // namespace kestran
