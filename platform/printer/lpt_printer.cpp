// The printer ports: an LPTn entry of the program directory, else a print queue.
#include "platform/printer/lpt_printer.h"

#include <fcntl.h>
#include <linux/lp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#include "platform/file_trust.h"
#include "platform/printer/print_queue.h"
#include "platform/program_directory.h"

namespace kestran {

namespace {

// What printer_address answers for a port that is there: the PC's usual
// addresses of LPT1 to LPT3 (and LPT4's customary one).
constexpr std::uint16_t kPortAddresses[kPrinterPortCount] = {0x378, 0x278, 0x3BC, 0x2BC};
// How long a device or FIFO may refuse a byte before it counts as a time-out.
// Bytes gathered before they go to a file, FIFO or queue; a device takes each
// byte at once, so that its status stays the status of the byte being printed.
constexpr std::size_t kStreamChunk = 4096;
constexpr const char* kReaderGone = "the program reading it has gone (Broken pipe)";
// The bits of LPGETSTATUS that are the printer's state (the PC's status layout).
constexpr int kDeviceStatusBits = kPrinterSelected | kPrinterOutOfPaper;

// How the user knows the entry: its name, or for a link what it leads to (the
// device whose permissions matter), short enough for a message box.
std::string entry_name(const std::string& path, const std::string& name) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return name;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return name;
  return resolved;
}

}  // namespace

std::uint8_t status_from_lp_status(int lp_status) {
  return static_cast<std::uint8_t>((lp_status & kDeviceStatusBits) | kPrinterNotBusy);
}

LptPrinter::LptPrinter(std::string program_directory, Clock& clock, PrintQueueFinder find_queue)
    : program_directory_(std::move(program_directory)),
      clock_(clock),
      find_queue_(std::move(find_queue)),
      ports_(kPrinterPortCount) {
  if (!find_queue_) {
    find_queue_ = [](int port, PlatformError& why) {
      return find_print_queue(port_name(port), port == 0, why);
    };
  }
}

LptPrinter::~LptPrinter() {
  // The jobs left end without serving other work: nothing may be thrown from here.
  printer_while_waiting({});
  for (Port& port : ports_) close_port(port);
}

std::string LptPrinter::port_name(int port) {
  return "LPT" + std::to_string(port + 1);
}

LptPrinter::Port* LptPrinter::port_at(int port) {
  if (port < 0 || port >= kPrinterPortCount) return nullptr;
  return &ports_[static_cast<std::size_t>(port)];
}

void LptPrinter::close_port(Port& port) {
  flush(port);
  if (port.queue) (void)port.queue->finish();
  port.fd.reset();
  port.queue.reset();
  port.kind = Kind::kNone;
  port.pending.clear();
  port.held_since_ms.reset();
  port.timed_out = false;
}

// Opens the program directory's entry; false (with the reason) when it is there
// but cannot serve as a printer.
bool LptPrinter::open_entry(Port& port, const std::string& path, const std::string& name) {
  port.what = entry_name(path, name);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    port.failure = error_from_errno(port.what);
    return false;
  }
  if (S_ISREG(info.st_mode)) {
    port.fd.reset(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY |
                                           no_follow_unless_own_link(path)));
    if (!port.fd.valid() && errno == ELOOP) {
      port.failure = refused_link(path);
      return false;
    }
    if (port.fd.valid()) {
      // A report holds callers' names: never appended to another user's file.
      if (auto refused = check_written_file(port.fd.get(), port.what)) {
        port.fd.reset();
        port.failure = std::move(refused);
        return false;
      }
    }
    port.kind = Kind::kStream;
  } else if (S_ISFIFO(info.st_mode)) {
    port.fd.reset(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!port.fd.valid() && errno == ENXIO) {
      port.failure = PlatformError{port.what, "no program is reading from it"};
      return false;
    }
    port.kind = Kind::kStream;
  } else if (S_ISCHR(info.st_mode)) {
    port.fd.reset(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    port.kind = Kind::kDevice;
  } else {
    port.failure = PlatformError{port.what, "not a printer device, FIFO or file"};
    return false;
  }
  if (!port.fd.valid()) {
    port.failure = error_from_errno(port.what);
    port.kind = Kind::kNone;
    return false;
  }
  return true;
}

void LptPrinter::open_queue(Port& port, int number) {
  PlatformError why;
  port.queue = find_queue_(number, why);
  if (port.queue) {
    port.kind = Kind::kQueue;
    port.queue->while_waiting(waiting_);
  } else {
    port.failure =
        PlatformError{port_name(number), "not in " + program_directory_ + ", and " + why.reason};
  }
}

std::uint16_t LptPrinter::printer_address(int port) {
  Port* entry = port_at(port);
  if (entry == nullptr) return 0;
  close_port(*entry);
  entry->failure.reset();
  const std::string path = join_path(program_directory_, port_name(port));
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    // The entry says where reports go: only the user's or root's.
    if (auto refused = check_trusted_entry(path)) {
      entry->failure = std::move(refused);
      return 0;
    }
    if (!open_entry(*entry, path, port_name(port))) return 0;
  } else {
    open_queue(*entry, port);
    if (!entry->queue) return 0;
  }
  return kPortAddresses[port];
}

std::uint8_t LptPrinter::device_status(Port& port) {
  int raw = 0;
  if (::ioctl(port.fd.get(), LPGETSTATUS, &raw) != 0) {
    // Not a printer driver (a terminal, /dev/null): it takes bytes, so it is ready.
    if (errno == ENOTTY || errno == EINVAL) return kPrinterReady;
    port.failure = error_from_errno(port.what);
    return kPrinterTimeout | kPrinterNotBusy | kPrinterSelected;
  }
  const std::uint8_t status = status_from_lp_status(raw);
  if ((status & kPrinterSelected) == 0) {
    port.failure = PlatformError{port.what, "the printer is off line"};
  } else if ((status & kPrinterOutOfPaper) != 0) {
    port.failure = PlatformError{port.what, "the printer is out of paper"};
  }
  return status;
}

std::uint8_t LptPrinter::printer_init(int port) {
  Port* entry = port_at(port);
  if (entry == nullptr || entry->kind == Kind::kNone) return kPrinterTimeout;
  entry->timed_out = false;
  entry->failure.reset();
  if (entry->kind == Kind::kQueue) {
    const std::uint8_t status = entry->queue->status();
    entry->failure = entry->queue->failure();
    return status;
  }
  return printer_status(port);
}

std::uint8_t LptPrinter::printer_status(int port) {
  Port* entry = port_at(port);
  if (entry == nullptr || entry->kind == Kind::kNone) return kPrinterTimeout;
  if (entry->timed_out) return kPrinterTimeout | kPrinterNotBusy | kPrinterSelected;
  if (entry->kind == Kind::kDevice) return device_status(*entry);
  return kPrinterReady;
}

// Writes what is pending without waiting. What a device or FIFO does not take is
// held for the next try; once it has taken no byte for the time-out, the held bytes
// are dropped and the next status shows the time-out, as a PC printer's would.
void LptPrinter::flush(Port& port) {
  if (port.pending.empty()) return;
  if (port.kind == Kind::kQueue) {
    const std::string_view bytes(reinterpret_cast<const char*>(port.pending.data()),
                                 port.pending.size());
    if (auto error = port.queue->write(bytes)) {
      port.failure = std::move(error);
      port.timed_out = true;
    }
    port.pending.clear();
    return;
  }
  std::size_t done = 0;
  while (port.fd.valid() && done < port.pending.size()) {
    const ssize_t wrote =
        ::write(port.fd.get(), port.pending.data() + done, port.pending.size() - done);
    if (wrote > 0) {
      done += static_cast<std::size_t>(wrote);
      port.held_since_ms.reset();
      continue;
    }
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!port.held_since_ms) port.held_since_ms = clock_.now_ms();
      if (clock_.now_ms() - *port.held_since_ms < kPrinterTimeoutMs) {
        port.pending.erase(port.pending.begin(),
                           port.pending.begin() + static_cast<std::ptrdiff_t>(done));
        return;
      }
      port.failure = PlatformError{port.what, "the printer took no byte for 10 seconds"};
    } else if (wrote < 0 && errno == EPIPE) {
      // SIGPIPE is ignored: a FIFO whose reader has gone ends the job, not the program.
      port.failure = PlatformError{port.what, kReaderGone};
    } else {
      port.failure = error_from_errno(port.what);
    }
    port.timed_out = true;
    break;
  }
  port.pending.clear();
  port.held_since_ms.reset();
}

HeldBytes LptPrinter::printer_held_bytes(int port, bool all) {
  Port* entry = port_at(port);
  if (entry == nullptr || entry->kind == Kind::kQueue || !entry->fd.valid()) return {};
  if (all || entry->held_since_ms) flush(*entry);
  if (!entry->held_since_ms) return {};
  const std::int64_t left = kPrinterTimeoutMs - (clock_.now_ms() - *entry->held_since_ms);
  return {entry->fd.get(), static_cast<int>(std::max<std::int64_t>(left, 0))};
}

std::uint8_t LptPrinter::printer_write(int port, std::uint8_t byte) {
  Port* entry = port_at(port);
  if (entry == nullptr || entry->kind == Kind::kNone) return kPrinterTimeout;
  entry->pending.push_back(byte);
  const std::size_t chunk = entry->kind == Kind::kDevice ? 1 : kStreamChunk;
  if (entry->pending.size() >= chunk) flush(*entry);
  if (!entry->timed_out) entry->failure.reset();
  return printer_status(port);
}

void LptPrinter::printer_while_waiting(const PrinterWaiting& waiting) {
  waiting_ = waiting;
  for (Port& port : ports_) {
    if (port.queue) port.queue->while_waiting(waiting_);
  }
}

void LptPrinter::printer_end_job(int port) {
  Port* entry = port_at(port);
  if (entry == nullptr) return;
  // Only what fails from here on is news: earlier faults were shown as they came.
  entry->failure.reset();
  flush(*entry);
  // Left only when the report did not wait for them (it was aborted).
  if (entry->held_since_ms)
    entry->failure = PlatformError{entry->what, "the end of the report was not taken"};
  if (entry->queue) {
    if (auto error = entry->queue->finish()) entry->failure = std::move(error);
  }
  const std::optional<PlatformError> failure = entry->failure;
  close_port(*entry);
  entry->failure = failure;
}

std::optional<PlatformError> LptPrinter::printer_failure(int port) {
  Port* entry = port_at(port);
  if (entry == nullptr) return PlatformError{"LPT" + std::to_string(port + 1), "no such port"};
  return entry->failure;
}

}  // namespace kestran
