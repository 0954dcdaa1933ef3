// The services of DOS, and of Windows running over it, that the program was first
// written against: whether files may be used now, whether Windows runs in enhanced
// mode, whether the command interpreter is the running process, and the timer's
// one-shot run of the background routine. Linux has none of them and answers once,
// in `NoDos`: files are always free, no Windows, no command interpreter to
// recognise, and the event loop, not a timer, runs the background routine. The
// simulated PC answers as a test scripts it, so the receiver's paths for them stay
// tested.
#pragma once

#include <cstdint>

namespace kestran {

// How long the background routine and the hot-key wait for files to become usable.
inline constexpr int kDosWaitTicks = 20;

class DosServices {
 public:
  virtual ~DosServices() = default;
  // True as soon as files may be used; false when `ticks` timer ticks pass first.
  virtual bool wait_dos_free(int ticks) = 0;
  // True while a Windows enhanced-mode session is running.
  virtual bool windows_enhanced_active() = 0;
  // True when the command interpreter is the running process.
  virtual bool shell_is_current() = 0;
  // Asks for one run of the background routine after `ticks` timer ticks.
  virtual void schedule_background_run(std::int32_t ticks) = 0;
};

class NoDos final : public DosServices {
 public:
  bool wait_dos_free(int /*ticks*/) override { return true; }
  bool windows_enhanced_active() override { return false; }
  bool shell_is_current() override { return false; }
  void schedule_background_run(std::int32_t /*ticks*/) override {}
};

}  // namespace kestran
