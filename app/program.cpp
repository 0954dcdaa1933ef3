// The program context and its file paths.
#include "app/program.h"

#include <utility>

#include "app/screens.h"
#include "callerid/receiver.h"
#include "platform/program_directory.h"
#include "print/report_printer.h"

namespace kestran {

// Builds the program's parts from one directory and ties them together. The settings are loaded
// first, because the deliveries and the block list are constructed from them; problems met on the
// way go into one shared set of reports. Once the parts exist, the Program constructor connects
// the viewer, the receiver and the block list through callbacks. The remaining functions ready the
// call source and word the status lines.
ProgramFiles::ProgramFiles(const std::string& program_directory) {
  run.program_directory = program_directory;
  run.phone_book_path = join_path(program_directory, "names.dat");
  run.manual_path = join_path(program_directory, "manual.doc");
  config.set_paths(program_directory, join_path(program_directory, "kestran.cfg"));
  LoadedSettings loaded =
      load_settings(join_path(program_directory, std::string(kSettingsFileName)));
  settings = std::move(loaded.settings);
  for (const SettingsProblem& problem : loaded.problems) reports.report(problem.message());
  // A starting figure: CallTaking adds one if the hook has a problem, so two problems here can be
  // shown as three.
  settings_problems = loaded.problems.size();
}

// Needs `files` fully constructed, since the [block] settings and the program directory are read
// from it here.
ScreenData::ScreenData(Ui& ui, ProgramFiles& files)
    : viewer(ui, files.run),
      block_list(files.settings.block,
                 join_path(files.run.program_directory, std::string(kBlockListFileName)),
                 files.reports) {}

CallTaking::CallTaking(Ui& ui, Platform& platform, ProgramFiles& files)
    : receiver(ui, files.config, files.run, platform),
      receiver_task(receiver),
      deliveries(files.settings, kRevisionNumber, ui.event_loop(), platform.clock,
                 platform.calendar, files.reports) {
  // The callback below captures this reference, which binds to `files.reports` itself, so it stays
  // valid after the constructor returns for as long as `files` lives.
  ProblemReports& reports = files.reports;
  // A call whose window is never shown still has its failed append told.
  receiver.tell_dropped_windows_to([&reports](const QueuedCall& queued) {
    if (queued.not_logged) reports.report(call_report(queued));
  });
  // Heard of now, not first at a call whose run fails.
  if (std::optional<PlatformError> problem = deliveries.hook_problem()) {
    reports.report("hook " + problem->message() + "; tried again at each call");
    ++files.settings_problems;
  }
  receiver.report_log_problems_to(reports);
  deliveries.connect(receiver, files.settings.source);
}

// Members are initialised in the order the class declares them, whatever the order written here:
// `files` must stay declared before `calls` and `screens`, which read its settings.
Program::Program(Platform& platform_in, const std::string& program_directory)
    : platform(platform_in),
      ui(platform_in),
      file_changes(ui.event_loop()),
      files(program_directory),
      calls(ui, platform_in, files),
      screens(ui, files) {
  Viewer& viewer = screens.viewer;
  // The hooks capture `this`, so the Program must stay at one address; its deleted copy operations
  // ensure that.
  viewer.hooks.edit_phone_book = [this] { open_phone_book_editor(ui, screens, files); };
  viewer.hooks.block_caller = [this](std::string_view number, std::string_view note) {
    return add_to_block_list(screens.block_list.path(), number, note);
  };
  viewer.hooks.print_file = [this](const std::string& path, std::uint16_t view_mode) {
    // The configuration record is read when printing starts, so changes made after construction
    // count.
    print_report(ui, files.config.record, view_mode, path);
  };
  calls.receiver.block_with(screens.block_list);
  calls.receiver.watch_book_changes_with(file_changes);
  screens.block_list.watch_changes_with(file_changes);
}

ModemInitResult open_call_source(Program& program) {
  if (program.files.settings.source.from_ncid()) return ModemInitResult::kReady;
  return modem_init(program.calls.modem, program.files.config, program.ui, program.platform.serial);
}

std::string delivery_status(const ReceiverState& receiver) {
  std::string status;
  for (const CallDelivery* delivery : receiver.deliveries()) {
    const std::string said = delivery->delivery_status();
    if (said.empty()) continue;  // a delivery that is off and says nothing
    // Tests the text so far, not the position: "hook on", "" and "NCID off" give "hook on, NCID
    // off", and a silent first delivery leaves no leading comma.
    if (!status.empty()) status += ", ";
    status += said;
  }
  if (receiver.blocked_calls() > 0) status += ", " + blocked_calls_text(receiver);
  return status;
}

std::string blocked_calls_text(const ReceiverState& receiver) {
  return "Blocked calls: " + std::to_string(receiver.blocked_calls());
}

// The bracket opened first is closed by either return: 0 gives "no problems)", 2 gives "2
// problem(s) reported)".
std::string settings_status(std::size_t settings_problems) {
  std::string status = "(" + std::string(kSettingsFileName) + ": ";
  if (settings_problems == 0) return status + "no problems)";
  return status + std::to_string(settings_problems) + " problem(s) reported)";
}

}  // namespace kestran
