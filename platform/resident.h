// The services of a program that stays resident behind the user's work: the
// background routine's schedule, the checks it makes before it touches files, and
// finding and removing a resident copy. On Linux there is no DOS to wait for, no
// Windows to return from and no command interpreter to recognise, so those checks
// answer "free", "no" and "no"; the simulated PC lets tests answer otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestran {

// How long the background routine and the hot-key wait for files to become usable.
inline constexpr int kDosWaitTicks = 20;

class ResidentServices {
 public:
  virtual ~ResidentServices() = default;
  // 0 as soon as files may be used; non-zero when `ticks` timer ticks pass first.
  virtual int wait_dos_free(int ticks) = 0;
  // Non-zero when a Windows enhanced-mode session is running.
  virtual int windows_enhanced_active() = 0;
  // Non-zero when the command interpreter is the running process.
  virtual int shell_is_current() = 0;
  // Asks for one run of the background routine after `ticks` timer ticks.
  virtual void schedule_background_run(std::int32_t ticks) = 0;
  // Non-zero when a copy of the program is resident.
  virtual int find_resident_copy() = 0;
  // 1 when the resident copy was removed, 0 when it could not be.
  virtual int remove_resident_copy() = 0;
  // Where the resident copy's calls go now, in its own words; none without a copy.
  virtual std::optional<std::string> resident_status() { return std::nullopt; }
};

// A machine where no copy is resident and nothing is ever busy.
class NoResidentCopy final : public ResidentServices {
 public:
  int wait_dos_free(int /*ticks*/) override { return 0; }
  int windows_enhanced_active() override { return 0; }
  int shell_is_current() override { return 0; }
  void schedule_background_run(std::int32_t /*ticks*/) override {}
  int find_resident_copy() override { return 0; }
  int remove_resident_copy() override { return 0; }
};

}  // namespace kestran
