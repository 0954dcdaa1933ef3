// The program context and its file paths.
#include "app/program.h"

#include <utility>

#include "app/screens.h"
#include "callerid/receiver.h"
#include "platform/process_facts.h"
#include "platform/program_directory.h"
#include "print/report_printer.h"

namespace kestran {

Program::Program(Platform& platform_in, const std::string& program_directory)
    : platform(platform_in),
      ui(platform_in),
      file_changes(ui.event_loop()),
      receiver(ui, config, run, platform_in),
      receiver_task(receiver),
      viewer(ui, run),
      command_hook(settings.hook, platform_in.clock, reports),
      command_hook_task(ui.event_loop(), command_hook),
      mqtt_publisher(settings.mqtt, ui.event_loop(), reports),
      mqtt_publisher_task(ui.event_loop(), mqtt_publisher),
      ncid_server(settings.ncid, std::string(kRevisionNumber), ui.event_loop(),
                  platform_in.calendar, reports),
      ncid_server_task(ui.event_loop(), ncid_server),
      ncid_source(settings.source, std::string(kRevisionNumber), ui.event_loop(), reports),
      ncid_source_task(ui.event_loop(), ncid_source),
      web_server(settings.web, ui.event_loop(), platform_in.calendar, reports),
      web_server_task(ui.event_loop(), web_server),
      block_list(settings.block, join_path(program_directory, std::string(kBlockListFileName)),
                 reports) {
  run.program_directory = program_directory;
  run.phone_book_path = join_path(program_directory, "names.dat");
  run.manual_path = join_path(program_directory, "manual.doc");
  config.set_paths(program_directory, join_path(program_directory, "kestran.cfg"));
  viewer.hooks.edit_phone_book = [this] { open_phone_book_editor(*this); };
  // A call whose window is never shown still has its failed append told.
  receiver.tell_dropped_windows_to([this](const QueuedCall& queued) {
    if (queued.not_logged) reports.report(call_report(queued));
  });
  viewer.hooks.block_caller = [this](std::string_view number, std::string_view note) {
    return add_to_block_list(block_list.path(), number, note);
  };
  viewer.hooks.print_file = [this](const std::string& path, std::uint16_t view_mode) {
    print_report(ui, config.record, view_mode, path);
  };
  LoadedSettings loaded =
      load_settings(join_path(program_directory, std::string(kSettingsFileName)));
  settings = std::move(loaded.settings);
  for (const SettingsProblem& problem : loaded.problems) reports.report(problem.message());
  settings_problems = loaded.problems.size();
  // Heard of now, not first at a call whose run fails.
  if (std::optional<PlatformError> problem = command_hook.program_problem()) {
    reports.report("hook " + problem->message() + "; tried again at each call");
    ++settings_problems;
  }
  receiver.report_log_problems_to(reports);
  if (settings.source.from_ncid()) receiver.take_calls_from(ncid_source);
  // A call never goes back to the server it came from: a chain of copies, or a
  // source that is this program's own server, must not go round in a circle.
  ncid_server.own_source_address = [this] { return ncid_source.local_address(); };
  receiver.deliver_to(command_hook);
  receiver.deliver_to(ncid_server);
  receiver.deliver_to(mqtt_publisher);
  receiver.deliver_to(web_server);
  receiver.block_with(block_list);
  receiver.watch_book_changes_with(file_changes);
  block_list.watch_changes_with(file_changes);
}

ModemInitResult open_call_source(Program& program) {
  if (program.settings.source.from_ncid()) return ModemInitResult::kReady;
  return modem_init(program.modem, program.config, program.ui, program.platform.serial);
}

void start_serving(Program& program) {
  program.ncid_source.start();
  program.ncid_server.start(program.config.log_file_path);
  program.mqtt_publisher.start();
  program.web_server.start(program.config.log_file_path, program.run.phone_book_path);
  // The start is over: what it freed need not stay with a monitor that waits all day.
  give_back_freed_memory();
}

void stop_serving(Program& program) {
  program.ncid_source.stop();
  program.ncid_server.stop();
  program.mqtt_publisher.close();  // the broker hears the monitor has gone
  program.web_server.stop();
}

std::string delivery_status(const Program& program) {
  std::string status;
  for (const CallDelivery* delivery : program.receiver.deliveries()) {
    const std::string said = delivery->delivery_status();
    if (said.empty()) continue;  // a delivery that is off and says nothing
    if (!status.empty()) status += ", ";
    status += said;
  }
  if (program.receiver.blocked_calls() > 0) status += ", " + blocked_calls_text(program);
  return status;
}

std::string blocked_calls_text(const Program& program) {
  return "Blocked calls: " + std::to_string(program.receiver.blocked_calls());
}

std::string settings_status(const Program& program) {
  std::string status = "(" + std::string(kSettingsFileName) + ": ";
  if (program.settings_problems == 0) return status + "no problems)";
  return status + std::to_string(program.settings_problems) + " problem(s) reported)";
}

}  // namespace kestran
