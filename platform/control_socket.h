// Finding and removing the resident copy: a local stream socket, one per program
// directory, on which the resident copy answers and through which another start
// of the program asks it to stand down. The socket lives in a directory only its
// user can enter (`$XDG_RUNTIME_DIR/kestran/`, else `/tmp/kestran-UID/`, made 0700
// and checked for its owner and mode before every use; when another user has taken
// that name first, a `/tmp/kestran-UID-XXXXXX/` made by mkdtemp and found again as
// the user's own), and both ends check the other's credentials: only a process of
// the same user is answered, or believed.
//
// The protocol is one request line and one answer line per connection:
//   "FIND"   -> "RESIDENT"
//   "REMOVE" -> "REMOVED" (the copy has stood down) or "BUSY" (an activation is open)
//   "STATUS" -> "STATUS <where the copy's calls go, as the information screen says it>"
// A peer of another user gets "REFUSED" and the attempt is reported.
//
// The copy serves every connection at once from its event loop, each with its own
// line buffer (kControlLineCapacity) and deadline (kControlRequestMs), so a client
// that connects and says nothing delays no one; at most kMostControlConnections are
// served, a further one is closed at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/accept_backoff.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/platform_error.h"
#include "platform/resident.h"
#include "platform/unique_fd.h"

namespace kestran {

// Where the control socket of one program directory lives.
struct ControlSocketPlace {
  std::string program_directory;
  // `$XDG_RUNTIME_DIR`, when set to an absolute path.
  std::optional<std::string> runtime_directory;
  // The parent of the fallback directory.
  std::string fallback_parent = "/tmp";
};

// The place of this process: its program directory and its environment.
ControlSocketPlace control_socket_place(const std::string& program_directory);

// Nothing when `path` is a directory (not a link) of this user that no one else
// may enter; otherwise what is wrong with it.
std::optional<PlatformError> check_private_directory(const std::string& path);

// The socket directory, made when missing and checked. Without a runtime directory
// a fallback that is not the user's own and private is passed over, never refused.
std::variant<std::string, PlatformError> control_socket_directory(const ControlSocketPlace& place);

// The socket's file name in that directory: derived from the program directory's
// path, so that each program directory has a resident copy of its own.
std::string control_socket_name(std::string_view program_directory);

// The socket's full path (the directory made and checked on the way).
std::variant<std::string, PlatformError> control_socket_path(const ControlSocketPlace& place);

// What the resident copy answered.
enum class ControlAnswer : std::uint8_t { kNoCopy, kResident, kRemoved, kBusy, kRefused };

// Sends one request ("FIND", "REMOVE") to the copy at `socket_path`. No socket, or
// a socket nobody listens on, is `kNoCopy`.
std::variant<ControlAnswer, PlatformError> ask_resident_copy(const std::string& socket_path,
                                                             std::string_view request);

// The resident copy's status line; none when no copy answers.
std::variant<std::optional<std::string>, PlatformError> ask_resident_status(
    const std::string& socket_path);

// The longest request line (without its newline); a longer one is closed unanswered.
inline constexpr std::size_t kControlLineCapacity = 64;
// How long a connection has for its request and the answer's delivery.
inline constexpr std::int64_t kControlRequestMs = 1000;
inline constexpr std::size_t kMostControlConnections = 64;

// What the resident copy's owner lets the socket do.
struct ResidentControlHooks {
  // False while an activation is open: the copy cannot be removed then.
  std::function<bool()> can_remove;
  // Stands the copy down: its port closed, its lock removed, its hot-key gone. Run
  // before "REMOVED" is answered, so that the asking program finds the port free.
  std::function<void()> remove;
  // A line for the user: a refused peer, a failing socket.
  std::function<void(const std::string&)> report;
  // Where the copy's calls go right now ("hook on, MQTT connected"), for STATUS.
  std::function<std::string()> status;
  // Asked when `can_remove` is false: true when what stands in the way ends soon
  // because it was asked to (a modem initialisation under way); the removal then
  // waits for it instead of being refused.
  std::function<bool()> give_way;
};

// The resident copy's end: its socket and connections watched from the event loop,
// and a task of it for their deadlines and the listener's rest.
class ResidentControl final : public BackgroundTask {
 public:
  // Listens at the place's socket. An error when the directory is refused, the
  // socket cannot be made, or another copy already answers there; a socket left by
  // a copy that is gone is removed first.
  static std::variant<std::unique_ptr<ResidentControl>, PlatformError> listen(
      const ControlSocketPlace& place, EventLoop& loop, ResidentControlHooks hooks);
  ~ResidentControl() override;
  ResidentControl(const ResidentControl&) = delete;
  ResidentControl& operator=(const ResidentControl&) = delete;

  const std::string& socket_path() const { return path_; }
  bool listening() const { return listener_.valid(); }
  // Closes and removes the socket (harmless twice); later starts find no copy.
  void stop_listening();

  std::size_t connections() const { return connections_.size(); }

  // Closes the connections past their deadline; listens again after a rest;
  // carries out a removal that waited for the way to clear.
  void run_background() override;
  std::optional<std::int64_t> next_due_ms() override;

 private:
  struct Connection {
    UniqueFd fd;
    std::int64_t deadline_ms = 0;
    std::string line;    // the request so far
    std::string answer;  // answer[sent..] waits for the socket
    std::size_t sent = 0;
    bool removal_waits = false;  // for what gives way
    bool gone = false;
    EventLoop::Watch watch;
  };

  ResidentControl(std::string path, UniqueFd listener, std::uint64_t inode, EventLoop& loop,
                  ResidentControlHooks hooks);
  void accept_connections();
  void take_ready(Connection& connection, Readiness ready);
  void read_request(Connection& connection);
  void answer(Connection& connection, std::string_view request);
  void send_answer(Connection& connection, std::string_view text);
  void flush(Connection& connection);
  void close(Connection& connection);

  std::string path_;
  UniqueFd listener_;
  std::uint64_t inode_;  // removed only while the name is still this socket
  EventLoop& loop_;
  ResidentControlHooks hooks_;
  EventLoop::Watch listening_;
  AcceptBackoff backoff_;
  std::list<Connection> connections_;
};

// The resident copy found, removed and asked for its status through its control
// socket.
class SocketResidentServices final : public ResidentServices {
 public:
  explicit SocketResidentServices(ControlSocketPlace place) : place_(std::move(place)) {}
  bool find_resident_copy() override;
  bool remove_resident_copy() override;
  std::optional<std::string> resident_status() override;

  const ControlSocketPlace& place() const { return place_; }
  // Why the last question could not be asked (a refused directory, a socket of
  // another user); kept until the next question.
  const std::optional<PlatformError>& failure() const { return failure_; }

 private:
  std::optional<ControlAnswer> ask(std::string_view request);

  ControlSocketPlace place_;
  std::optional<PlatformError> failure_;
};

}  // namespace kestran
