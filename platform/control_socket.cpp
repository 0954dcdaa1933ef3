// The control socket: its directory and name, the asking end and the answering end.
//
// The answering socket is bound under a scratch name and then linked to its real
// name, which fails when the name exists: two copies starting at once cannot both
// take the name, and a copy never takes over a live socket.
#include "platform/control_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/terminal_safe.h"

namespace kestran {
namespace {

constexpr const char* kRuntimeSubdirectory = "/kestran";
constexpr const char* kFallbackPrefix = "/kestran-";
constexpr const char* kSocketSuffix = ".sock";
constexpr const char* kUnguessableSeparator = "-";
constexpr const char* kUnguessablePattern = "XXXXXX";
constexpr mode_t kPrivateDirectoryMode = 0700;
// Any permission bit of group or others: mode 0750 leaves 0050 under this mask and is refused,
// 0700 leaves nothing.
constexpr mode_t kOthersAccess = 0077;
// How long the asking side waits for the copy's answer.
constexpr int kAnswerTimeoutMs = 10000;
constexpr int kListenBacklog = 16;
constexpr std::size_t kReadChunk = 256;

constexpr std::uint64_t kFnvOffset = 14695981039346656037ULL;
constexpr std::uint64_t kFnvPrime = 1099511628211ULL;

// The words of the protocol, one line each way. Both ends compare whole lines against these same
// constants, so a changed word is unknown to a copy that still runs with the former one.
constexpr std::string_view kFind = "FIND";
constexpr std::string_view kRemove = "REMOVE";
constexpr std::string_view kResident = "RESIDENT";
constexpr std::string_view kRemoved = "REMOVED";
constexpr std::string_view kBusy = "BUSY";
constexpr std::string_view kRefused = "REFUSED";
constexpr std::string_view kUnknown = "UNKNOWN";
constexpr std::string_view kStatus = "STATUS";
// The space is part of the prefix: what follows it is the status text, which may be empty.
constexpr std::string_view kStatusAnswer = "STATUS ";

// Gives none for a path that does not fit `sun_path` with its closing zero. On Linux that field
// has 108 bytes, so 107 characters still fit; cutting a longer path would name a different socket.
std::optional<sockaddr_un> socket_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(static_cast<char*>(address.sun_path), path.c_str(), path.size() + 1);
  return address;
}

PlatformError too_long(const std::string& path) {
  return {path, "the path is too long for a local socket"};
}

// Connects to `path`; none, with errno set, when nobody answers there.
UniqueFd connect_to(const sockaddr_un& address) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fd;
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Closing the descriptor may change errno, and the callers tell "nobody there" from a real
    // failure by the errno that connect left.
    const int saved = errno;
    fd.reset();
    errno = saved;
  }
  return fd;
}

// The user and process at the other end, as the kernel recorded them when the peer connected or
// began to listen. The peer cannot choose them by what it sends.
std::optional<ucred> peer_credentials(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
  return credentials;
}

bool write_line(int fd, std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  std::size_t sent = 0;
  while (sent < line.size()) {
    // MSG_NOSIGNAL turns a peer that has gone into an EPIPE error here; without it the write would
    // raise SIGPIPE, which ends the process by default. A short count is no failure: the loop
    // sends the rest.
    const ssize_t count = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    sent += static_cast<std::size_t>(count);
  }
  return true;
}

// One line, without its newline; nothing when none comes within `timeout_ms`.
std::optional<std::string> read_line(int fd, int timeout_ms) {
  std::string line;
  std::array<char, kControlLineCapacity> chunk{};
  while (line.size() < kControlLineCapacity) {
    pollfd readable{fd, POLLIN, 0};
    const int ready = ::poll(&readable, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    const ssize_t count = ::recv(fd, chunk.data(), chunk.size(), 0);
    if (count < 0 && errno == EINTR) continue;
    // Zero means the peer closed before a newline came; the unfinished line is dropped, not taken
    // for an answer.
    if (count <= 0) return std::nullopt;
    line.append(chunk.data(), static_cast<std::size_t>(count));
    // Bytes after the newline are discarded with the chunk, which costs nothing because a
    // connection carries one answer.
    if (const auto end = line.find('\n'); end != std::string::npos) return line.substr(0, end);
  }
  return std::nullopt;
}

// Only a whole-line match counts. "UNKNOWN", which a copy sends for a request it does not know,
// matches none of these and so reaches the user through `unknown_answer`.
std::optional<ControlAnswer> answer_from(std::string_view line) {
  if (line == kResident) return ControlAnswer::kResident;
  if (line == kRemoved) return ControlAnswer::kRemoved;
  if (line == kBusy) return ControlAnswer::kBusy;
  if (line == kRefused) return ControlAnswer::kRefused;
  return std::nullopt;
}

std::string uid_text(uid_t uid) {
  return std::to_string(static_cast<unsigned long>(uid));
}

// A socket that nobody listens on is what a copy that was killed leaves behind.
std::optional<PlatformError> remove_stale_socket(const std::string& path,
                                                 const sockaddr_un& address) {
  // lstat looks at the name itself, so a symbolic link counts as "not a socket" and is left alone,
  // whatever it points to.
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return error_from_errno(path);
  }
  if (!S_ISSOCK(status.st_mode)) return PlatformError{path, "is there and is not a socket"};
  // Only a connection attempt tells a live socket from a left one, since the file looks the same.
  // Success means that a copy listens, and the connection is dropped without a request.
  if (connect_to(address).valid()) {
    return PlatformError{path, "another copy of the program is resident"};
  }
  // Only ECONNREFUSED shows that the socket has no listener. After any other failure the name
  // stays, as a copy might still be behind it.
  if (errno != ECONNREFUSED) return error_from_errno(path);
  // ENOENT is no error here: another starting copy may have removed the same leftover a moment
  // earlier.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return error_from_errno(path);
  return std::nullopt;
}

// One request and its answer line; no line when no copy listens at `socket_path`.
std::variant<std::optional<std::string>, PlatformError> exchange(const std::string& socket_path,
                                                                 std::string_view request) {
  // Three outcomes: the answer line, an empty optional when no copy listens, or an error. The
  // callers rely on the difference, since "no copy" is an ordinary answer and not a failure.
  const auto address = socket_address(socket_path);
  if (!address) return too_long(socket_path);
  const UniqueFd connection = connect_to(*address);
  if (connection.get() < 0) {
    // ENOENT is a name that does not exist, ECONNREFUSED a socket left by a copy that ended
    // without removing it; both mean that no copy runs.
    if (errno == ENOENT || errno == ECONNREFUSED) return std::nullopt;
    return error_from_errno(socket_path);
  }
  // Only a copy of this user is believed: anyone else could make a socket that says
  // "REMOVED" and have the caller take the port away from the real copy.
  const auto server = peer_credentials(connection.get());
  if (!server) return error_from_errno(socket_path);
  if (server->uid != ::geteuid()) {
    return PlatformError{socket_path,
                         "is served by another user (uid " + uid_text(server->uid) + ")"};
  }
  if (!write_line(connection.get(), request)) return error_from_errno(socket_path);
  auto line = read_line(connection.get(), kAnswerTimeoutMs);
  if (!line) return PlatformError{socket_path, "the resident copy did not answer"};
  return std::optional<std::string>(std::move(*line));
}

PlatformError unknown_answer(const std::string& socket_path) {
  return PlatformError{socket_path, "the resident copy gave an answer this program does not know"};
}

// Makes `directory` private when missing, and checks it.
std::optional<PlatformError> make_private_directory(const std::string& directory) {
  // An existing directory is no failure yet: the check below decides whether it may be used. The
  // umask can only take bits away from 0700, so a directory made here is never open to others.
  if (::mkdir(directory.c_str(), kPrivateDirectoryMode) != 0 && errno != EEXIST) {
    return error_from_errno(directory);
  }
  return check_private_directory(directory);
}

// The first (by name) private directory of this user in `parent` whose path starts
// with `prefix`.
std::optional<std::string> own_directory_among(const std::string& parent,
                                               const std::string& prefix) {
  // With an error code given, a parent that cannot be opened yields an empty range, and so no
  // directory, instead of an exception.
  std::error_code error;
  std::optional<std::string> first;
  for (const auto& entry : std::filesystem::directory_iterator(parent, error)) {
    const std::string path = entry.path().string();
    // The separator that ends `prefix` keeps user numbers apart: "/tmp/kestran-100-" does not
    // match "/tmp/kestran-1000-abcdef". A directory that `check_private_directory` objects to is
    // skipped, not reported.
    if (!path.starts_with(prefix) || check_private_directory(path)) continue;
    // The order of a directory listing is unspecified. Taking the smallest name lets the resident
    // copy and the one asking settle on the same directory when several qualify.
    if (!first || path < *first) first = path;
  }
  return first;
}

}  // namespace

ControlSocketPlace control_socket_place(const std::string& program_directory) {
  ControlSocketPlace place;
  place.program_directory = program_directory;
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read once at start, before any thread
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A relative or empty value is treated as unset, because the two sides may run in different
  // working directories and would then look in different places.
  if (runtime != nullptr && runtime[0] == '/') place.runtime_directory = runtime;
  return place;
}

// No value means the directory passed; otherwise the error tells why not. The callers therefore
// read a present value as a refusal.
std::optional<PlatformError> check_private_directory(const std::string& path) {
  struct stat status {};
  // lstat does not follow a link, so a symbolic link to a private directory is refused by the next
  // test as not being a directory.
  if (::lstat(path.c_str(), &status) != 0) return error_from_errno(path);
  if (!S_ISDIR(status.st_mode)) return PlatformError{path, "is not a directory"};
  if (status.st_uid != ::geteuid()) {
    return PlatformError{path, "belongs to another user (uid " + uid_text(status.st_uid) + ")"};
  }
  if ((status.st_mode & kOthersAccess) != 0) {
    return PlatformError{path, "is open to other users (it must be mode 0700)"};
  }
  return std::nullopt;
}

// The resident copy and the one asking both come through here and must arrive at the same
// directory, or the asking side would find no copy. A runtime directory has no fallback: an error
// there is returned, while the shared parent has the second, searched-for name.
std::variant<std::string, PlatformError> control_socket_directory(const ControlSocketPlace& place) {
  if (place.runtime_directory) {
    // The user's own runtime directory: whatever is wrong there is the user's to mend.
    const std::string directory = *place.runtime_directory + kRuntimeSubdirectory;
    if (auto refused = make_private_directory(directory)) return *refused;
    return directory;
  }
  // In a directory everyone shares, another user may have taken the usual name
  // first: it is passed over for one made under a name nobody can guess, which is
  // found again by being this user's and private.
  const std::string usual = place.fallback_parent + kFallbackPrefix + uid_text(::geteuid());
  // No error means that the usual directory is private and this user's. Whatever the reason for a
  // refusal, the search goes on under the longer prefix.
  if (!make_private_directory(usual)) return usual;
  const std::string prefix = usual + kUnguessableSeparator;
  if (auto found = own_directory_among(place.fallback_parent, prefix)) return *found;
  std::string pattern = prefix + kUnguessablePattern;
  // mkdtemp replaces the six X in place and makes the directory with mode 0700, so `pattern` holds
  // the real name afterwards and needs no further check.
  if (::mkdtemp(pattern.data()) == nullptr) return error_from_errno(pattern);
  return pattern;
}

// Hashes the program's directory (64-bit FNV-1a), so that each installation has its own socket.
// The name is always 21 characters, 16 hex digits and ".sock", however long the directory is,
// which helps to stay within the limit of a socket address. The text is hashed as given: "/opt/k"
// and "/opt/k/" lead to different sockets.
std::string control_socket_name(std::string_view program_directory) {
  std::uint64_t hash = kFnvOffset;
  for (const char character : program_directory) {
    // Without the cast, a byte from 0x80 up would be sign-extended where char is signed and would
    // change the upper bits of the hash too.
    hash ^= static_cast<unsigned char>(character);
    hash *= kFnvPrime;
  }
  constexpr int kHexDigits = 16;
  std::array<char, kHexDigits + 1> hex{};
  std::snprintf(hex.data(), hex.size(), "%016llx", static_cast<unsigned long long>(hash));
  return std::string(hex.data()) + kSocketSuffix;
}

std::variant<std::string, PlatformError> control_socket_path(const ControlSocketPlace& place) {
  auto directory = control_socket_directory(place);
  if (auto* error = std::get_if<PlatformError>(&directory)) return *error;
  return std::get<std::string>(directory) + "/" + control_socket_name(place.program_directory);
}

std::variant<ControlAnswer, PlatformError> ask_resident_copy(const std::string& socket_path,
                                                             std::string_view request) {
  auto exchanged = exchange(socket_path, request);
  if (auto* error = std::get_if<PlatformError>(&exchanged)) return *error;
  const auto& line = std::get<std::optional<std::string>>(exchanged);
  // Nobody listening is an answer of its own, not an error, so a caller can go on to become the
  // resident copy.
  if (!line) return ControlAnswer::kNoCopy;
  if (const auto answer = answer_from(*line)) return *answer;
  return unknown_answer(socket_path);
}

std::variant<std::optional<std::string>, PlatformError> ask_resident_status(
    const std::string& socket_path) {
  auto exchanged = exchange(socket_path, kStatus);
  if (auto* error = std::get_if<PlatformError>(&exchanged)) return *error;
  const auto& line = std::get<std::optional<std::string>>(exchanged);
  if (!line) return std::nullopt;
  // A copy that does not know the request answers "UNKNOWN", which lacks the prefix and becomes an
  // error instead of being shown as a status.
  if (!line->starts_with(kStatusAnswer)) return unknown_answer(socket_path);
  // Shown on a screen: a line end or escape from the socket must not reach it.
  return std::optional<std::string>(terminal_safe(line->substr(kStatusAnswer.size())));
}

std::variant<std::unique_ptr<ResidentControl>, PlatformError> ResidentControl::listen(
    const ControlSocketPlace& place, EventLoop& loop, ResidentControlHooks hooks) {
  auto found = control_socket_path(place);
  if (auto* error = std::get_if<PlatformError>(&found)) return *error;
  const std::string path = std::get<std::string>(found);
  // The process number keeps two copies that start together from binding the same scratch name.
  const std::string scratch = path + "." + std::to_string(::getpid());
  const auto address = socket_address(path);
  const auto scratch_address = socket_address(scratch);
  // The scratch path is the longer of the two by the dot and the process number, so it is the one
  // to name when either does not fit.
  if (!address || !scratch_address) return too_long(scratch);
  // This must come before the link below, which fails on any existing name, a dead copy's leftover
  // included.
  if (auto stale = remove_stale_socket(path, *address)) return *stale;

  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener.valid()) return error_from_errno(path);
  ::unlink(scratch.c_str());
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*scratch_address),
             sizeof *scratch_address) != 0) {
    return error_from_errno(scratch);
  }
  // Listening begins before the real name exists. In the other order, a second copy starting in
  // between would get ECONNREFUSED, take the socket for a leftover and unlink it.
  if (::listen(listener.get(), kListenBacklog) != 0) {
    const PlatformError error = error_from_errno(scratch);
    ::unlink(scratch.c_str());
    return error;
  }
  const int linked = ::link(scratch.c_str(), path.c_str());
  // The unlink that follows may overwrite errno, and the reason the link failed is still needed to
  // tell a running copy from other errors.
  const int link_error = errno;
  ::unlink(scratch.c_str());
  if (linked != 0) {
    if (link_error == EEXIST) return PlatformError{path, "another copy of the program is resident"};
    errno = link_error;
    return error_from_errno(path);
  }
  struct stat status {};
  // The link shares its inode with the bound socket; the number is kept so that `stop_listening`
  // can recognise the name as its own.
  if (::lstat(path.c_str(), &status) != 0) return error_from_errno(path);
  return std::unique_ptr<ResidentControl>(
      new ResidentControl(path, std::move(listener), static_cast<std::uint64_t>(status.st_ino),
                          loop, std::move(hooks)));
}

ResidentControl::ResidentControl(std::string path, UniqueFd listener, std::uint64_t inode,
                                 EventLoop& loop, ResidentControlHooks hooks)
    : path_(std::move(path)),
      listener_(std::move(listener)),
      inode_(inode),
      loop_(loop),
      hooks_(std::move(hooks)),
      // Heard during a paused modem dialogue: /U is answered, and may give it up.
      listening_(
          loop, listener_.get(), Interest::kRead,
          [this](Readiness /*ready*/) { accept_connections(); }, WhilePaused::kHeard) {}

// Connections still open are closed without an answer, among them a removal that was waiting; the
// asking side then reads an end of stream.
ResidentControl::~ResidentControl() {
  for (Connection& connection : connections_) close(connection);
  stop_listening();
}

void ResidentControl::stop_listening() {
  // Makes a second call harmless: after a removal the destructor comes here again, perhaps when a
  // new copy already has the name.
  if (!listener_.valid()) return;
  // The watch goes before the descriptor it watches; a closed number can be given out again, and
  // the loop would then watch something else.
  listening_.reset();
  listener_.reset();
  struct stat status {};
  // The name is unlinked only while it still leads to this copy's socket. If another socket has
  // taken its place, the inode differs and the name stays.
  if (::lstat(path_.c_str(), &status) == 0 && static_cast<std::uint64_t>(status.st_ino) == inode_) {
    ::unlink(path_.c_str());
  }
}

// Takes every waiting connection until the backlog is empty (EAGAIN). `now` is read once, so
// connections accepted in one call share one deadline.
void ResidentControl::accept_connections() {
  const std::int64_t now = loop_.clock().now_ms();
  while (listener_.valid()) {
    UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (fd.valid() && takes_reserved_descriptor(fd.get())) {
      fd.reset();  // what the copy needs for a call comes first
      // Set after the close, which may change errno: the branch below then treats the refused
      // connection as a failed accept for lack of descriptors and starts a rest.
      errno = EMFILE;
    }
    if (!fd.valid()) {
      // These two concern a single call or a connection that went away before it was accepted;
      // others may still be waiting.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      const int error = errno;
      if (backoff_.rest_after(error, now)) {
        // The socket stays readable while connections wait, so it must go unwatched or the loop
        // would wake without pause. `run_background` watches it again when the rest ends.
        listening_.set_interest(Interest::kNone);
        if (!backoff_.take_report()) return;
      }
      if (hooks_.report) {
        hooks_.report("kestran: " + error_from_code(path_, error).message() +
                      (backoff_.resting() ? "; trying again each second" : ""));
      }
      return;
    }
    // Connections already closed still count here until `run_background` removes them from the
    // list.
    if (connections_.size() >= kMostControlConnections) {
      continue;  // closed at once, so that it neither waits in the backlog nor wakes the loop
    }
    // The watch below captures a reference to this element, so it must keep its address until it
    // is erased; the container must not move its elements as it grows.
    Connection& connection = connections_.emplace_back();
    connection.fd = std::move(fd);
    connection.deadline_ms = now + kControlRequestMs;
    connection.watch = EventLoop::Watch(
        loop_, connection.fd.get(), Interest::kRead,
        [this, &connection](Readiness ready) { take_ready(connection, ready); },
        WhilePaused::kHeard);
    const auto peer = peer_credentials(connection.fd.get());
    // The refusal is sent before anything is read, and from then on `read_request` ignores what
    // the peer sends. A peer whose credentials cannot be had is refused as well.
    if (!peer || peer->uid != ::geteuid()) {
      send_answer(connection, kRefused);
      if (hooks_.report) {
        hooks_.report("kestran: refused a request on " + path_ + " from uid " +
                      (peer ? uid_text(peer->uid) + " (process " + std::to_string(peer->pid) + ")"
                            : std::string("unknown")));
      }
    }
  }
}

void ResidentControl::take_ready(Connection& connection, Readiness ready) {
  if (ready.writable) flush(connection);
  // `flush` may have closed the connection just above, and its descriptor is gone then.
  if (ready.readable && !connection.gone) read_request(connection);
}

void ResidentControl::read_request(Connection& connection) {
  // An answer that is still being sent fills this field, so further input cannot start a second
  // request and replace it half-way.
  if (!connection.answer.empty()) return;  // one request a connection
  std::array<char, kReadChunk> chunk{};
  const ssize_t count = ::recv(connection.fd.get(), chunk.data(), chunk.size(), MSG_DONTWAIT);
  if (count < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
  if (count <= 0) {
    close(connection);
    return;
  }
  // A request may arrive in pieces: "REM" is kept without an answer, and "OVE\n" in a later call
  // completes the line.
  connection.line.append(chunk.data(), static_cast<std::size_t>(count));
  const auto end = connection.line.find('\n');
  if (end == std::string::npos) {
    // Without a newline by now the line can only be too long; closing keeps a peer from making the
    // buffer grow further.
    if (connection.line.size() >= kControlLineCapacity) close(connection);
    return;
  }
  if (end > kControlLineCapacity) {
    close(connection);
    return;
  }
  answer(connection, std::string_view(connection.line).substr(0, end));
}

void ResidentControl::answer(Connection& connection, std::string_view request) {
  if (request == kFind) {
    send_answer(connection, kResident);
  } else if (request == kStatus) {
    send_answer(connection, std::string(kStatusAnswer) + (hooks_.status ? hooks_.status() : ""));
  } else if (request == kRemove) {
    if (hooks_.can_remove && !hooks_.can_remove()) {
      // The removal cannot happen yet, but `give_way` may agree to clear the way. The connection
      // then stays open without an answer and `run_background` puts the request again; if it
      // declines, the caller hears BUSY at once.
      connection.removal_waits = hooks_.give_way && hooks_.give_way();
      if (!connection.removal_waits) send_answer(connection, kBusy);
      return;
    }
    // The name goes and the hook runs before the answer is sent: a caller that reads "REMOVED" may
    // start a new copy at once, and must not find this one's socket in its way.
    stop_listening();
    if (hooks_.remove) hooks_.remove();
    send_answer(connection, kRemoved);
    announce_news();  // the copy's loop ends or stands down without sleeping first
  } else {
    send_answer(connection, kUnknown);
  }
}

void ResidentControl::send_answer(Connection& connection, std::string_view text) {
  // The newline ends the answer for the asking side's `read_line`, and it also makes even an empty
  // text a non-empty answer, which `read_request` takes as the sign that one was given.
  connection.answer = std::string(text) + "\n";
  connection.sent = 0;
  flush(connection);
}

void ResidentControl::flush(Connection& connection) {
  while (connection.sent < connection.answer.size()) {
    // `sent` survives between calls: if 4 of the 9 bytes of "RESIDENT\n" went out, the next call
    // starts at the fifth.
    const std::string_view rest = std::string_view(connection.answer).substr(connection.sent);
    const ssize_t count =
        ::send(connection.fd.get(), rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Waiting for room must not block the loop. From here the watch reports only writability,
      // and `take_ready` comes back to this function.
      connection.watch.set_interest(Interest::kWrite);  // the rest when it has room
      return;
    }
    if (count <= 0) break;
    connection.sent += static_cast<std::size_t>(count);
  }
  close(connection);  // answered (or the peer has gone)
}

// Releases the watch and the descriptor but only marks the element. Callers up the stack, such as
// `take_ready`, still hold a reference to it and test `gone`; `run_background` erases it later.
void ResidentControl::close(Connection& connection) {
  if (connection.gone) return;
  connection.gone = true;
  connection.watch.reset();
  connection.fd.reset();
}

void ResidentControl::run_background() {
  const std::int64_t now = loop_.clock().now_ms();
  for (Connection& connection : connections_) {
    // The flag is cleared first because `answer` may set it again when the way is still not clear,
    // which leaves the request for the next pass. A caller that has hung up meanwhile is passed
    // over, so nothing is removed on its behalf.
    if (std::exchange(connection.removal_waits, false) && !connection.gone) {
      answer(connection, kRemove);  // asked again: the way is clear now, or refused
    }
    // The deadline holds for a waiting removal too, and for an answer the peer does not read.
    if (now >= connection.deadline_ms) close(connection);
  }
  connections_.remove_if([](const Connection& connection) { return connection.gone; });
  // A removal answered in the loop above may have closed the listener, so it is tested again
  // before it is watched.
  if (listener_.valid() && backoff_.take_end(now)) {
    listening_.set_interest(Interest::kRead);
    accept_connections();
  }
}

std::optional<std::int64_t> ResidentControl::next_due_ms() {
  std::optional<std::int64_t> due = backoff_.due_ms();
  for (const Connection& connection : connections_) {
    // Zero lies in the past and so asks for `run_background` at once, to erase a closed connection
    // or to put a waiting removal again. Otherwise the earliest time wins: a rest ending at 5500
    // and a deadline at 9000 give 5500.
    const std::int64_t at =
        connection.gone || connection.removal_waits ? 0 : connection.deadline_ms;
    due = due ? std::min(*due, at) : at;
  }
  return due;
}

namespace {

// The answer `question` gets from the copy at the place's socket; a refused
// directory or a failed exchange is kept in `failure` and gives none.
template <typename Question>
auto ask_at(const ControlSocketPlace& place, std::optional<PlatformError>& failure,
            Question question)
    -> std::optional<std::variant_alternative_t<0, decltype(question(std::string()))>> {
  // Cleared at the start of each question, so `failure` always belongs to the latest one and an
  // earlier error is not reported again.
  failure.reset();
  auto path = control_socket_path(place);
  if (auto* error = std::get_if<PlatformError>(&path)) {
    failure = *error;
    return std::nullopt;
  }
  auto answer = question(std::get<std::string>(path));
  if (auto* error = std::get_if<PlatformError>(&answer)) {
    failure = *error;
    return std::nullopt;
  }
  // The first alternative is the answer, whose type depends on the question. For a status it is
  // itself optional, so the result has two layers: the outer one empty on failure, the inner one
  // when no copy runs.
  return std::get<0>(std::move(answer));
}

}  // namespace

std::optional<ControlAnswer> SocketResidentServices::ask(std::string_view request) {
  return ask_at(place_, failure_,
                [request](const std::string& path) { return ask_resident_copy(path, request); });
}

bool SocketResidentServices::find_resident_copy() {
  // False covers both no copy and a failed question; `failure_` holds an error only in the second
  // case.
  return ask(kFind) == ControlAnswer::kResident;
}

std::optional<std::string> SocketResidentServices::resident_status() {
  // Folds the two layers into one, so a failure and a missing copy both give none here, and
  // `failure_` tells them apart.
  return ask_at(place_, failure_, ask_resident_status).value_or(std::nullopt);
}

bool SocketResidentServices::remove_resident_copy() {
  const auto answer = ask(kRemove);
  // A refusal arrives as a valid answer, so `ask_at` has recorded no failure and it is filled in
  // here. A busy copy or none at all gives false with no failure set.
  if (answer == ControlAnswer::kRefused) {
    failure_ = PlatformError{"the resident copy", "refused the request"};
  }
  return answer == ControlAnswer::kRemoved;
}

}  // namespace kestran
