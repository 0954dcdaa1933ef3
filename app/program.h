// The program context: everything the running program keeps, owned by one object
// that `main` creates once (tests create one per case). It is made of parts that
// own their data (the files and settings, what takes the calls, the screens' data),
// so that a function can be given only the parts it touches; the platform is
// reached only through `platform`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "app/deliveries.h"
#include "blocklist/block_list.h"
#include "callerid/receiver.h"
#include "callerid/receiver_state.h"
#include "config/configuration.h"
#include "config/run_state.h"
#include "modem/modem_init.h"
#include "phonebook/phone_book_file.h"
#include "platform/control_socket.h"
#include "platform/event_loop.h"
#include "platform/file_changes.h"
#include "platform/platform.h"
#include "platform/problem_reports.h"
#include "platform/program_directory.h"
#include "platform/shell_session.h"
#include "settings/settings.h"
#include "ui/ui.h"
#include "viewer/viewer.h"

namespace kestran {

// Exit statuses of the process.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;      // a platform failure (no terminal, ...)
inline constexpr int kExitUsage = 2;        // an unknown long option
inline constexpr int kExitUnavailable = 3;  // a mode this version cannot carry out yet

// The revision the information screen shows, as the NCID server's greeting gives it.
inline constexpr std::string_view kRevisionNumber = "1.3";

// The program's files and settings: kestran.cfg's record and the run's paths and
// choices, kestran.conf's settings, and the problems reported on them (kestran.conf's
// are the first reports).
struct ProgramFiles {
  explicit ProgramFiles(const std::string& program_directory);

  Configuration config;
  RunState run;
  ProblemReports reports;
  Settings settings;
  std::size_t settings_problems = 0;  // reported, shown on the information screen
};

// What the screens show and edit besides the call log: the viewer, the phone book
// editor's table, and blocked.dat with [block] (asked by the receiver about every
// call too).
struct ScreenData {
  ScreenData(Ui& ui, ProgramFiles& files);

  PhoneBook phone_book;  // the editor's table, reloaded each time the editor opens
  Viewer viewer;
  BlockList block_list;
};

// What takes the calls and sends them on: the modem's dialogue and its last reply,
// the receiver and its task for the event loop, and the deliveries (with the NCID
// source, when calls come from a server).
struct CallTaking {
  CallTaking(Ui& ui, Platform& platform, ProgramFiles& files);

  Modem modem;
  ReceiverState receiver;
  ReceiverTask receiver_task;  // registered by the monitor's core while calls are taken
  // The hook, NCID, MQTT and the web page, and the NCID source: serving while a
  // monitor runs.
  Deliveries deliveries;
};

struct Program {
  Program(Platform& platform, const std::string& program_directory);
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  Platform& platform;
  Ui ui;
  // names.dat's and blocked.dat's changes, so that a call looks at neither file
  // unless it changed.
  FileChanges file_changes;
  ProgramFiles files;
  CallTaking calls;
  ScreenData screens;
  // Where this copy runs from and what it found there (main sets it).
  struct Installation {
    // Why the files are in `files.run.program_directory`, for the information screen.
    DirectoryReason directory_reason = DirectoryReason::kWritable;
    bool man_page_installed = false;  // with the executable: /Q suggests `man kestran`
    std::string second_hotkey;        // the resident shell's "Ctrl+]", for /Q; empty: none
    // Where the resident copy's control socket lives (from the environment).
    ControlSocketPlace control_place;
  };
  Installation installation;

  // A run without a terminal (/I and /U headless): no screen shows anything, and the
  // status messages go to standard error. Absent while a terminal shows them.
  struct Headless {
    std::ostream& messages;
  };
  std::optional<Headless> headless;

  // The user's shell that /I stays resident behind; none where there is no terminal
  // to run one on.
  ShellSession* shell = nullptr;
  // How the process ends.
  struct Ending {
    int status = kExitSuccess;
    // What to tell the user on standard error once the terminal is put back
    // (empty: nothing).
    std::string message;
    // The stop signal that ended a monitor the normal way: the process ends by it
    // once the terminal is put back.
    std::optional<int> signal;
  };
  Ending ending;
};

// The source of calls made ready for a monitor: the modem's initialisation
// dialogue (ready when the modem answered it), or, for an NCID server, nothing yet:
// its client connects when the deliveries start. No modem dialogue runs then.
ModemInitResult open_call_source(Program& program);

// The information screen's lines for where calls go besides the log (and how many
// were blocked, once there are any), and for what the settings file held that did
// not count.
std::string delivery_status(const ReceiverState& receiver);
std::string settings_status(std::size_t settings_problems);
// "Blocked calls: N", for the wait box and the information screen.
std::string blocked_calls_text(const ReceiverState& receiver);

}  // namespace kestran
