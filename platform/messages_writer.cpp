// The non-blocking writer of standard error: lines queued with a cap, drained by
// the event loop.
#include "platform/messages_writer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace kestran {
namespace {

constexpr const char* kLeftOutPrefix = "kestran: ";
constexpr const char* kLeftOutWords = " message(s) left out while standard error was not read\n";

}  // namespace

MessagesWriter::MessagesWriter(EventLoop& loop, std::ostream& stream, int fd)
    : loop_(loop), stream_(&stream), stream_buffer_(stream.rdbuf(this)), fd_(fd) {
  open_own_description(fd);
  const int target = own_.valid() ? own_.get() : fd_;
  watch_ = EventLoop::Watch(loop_, target, Interest::kNone, [this](Readiness) { write_queued(); });
}

void MessagesWriter::open_own_description(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return;  // writes then fail and the messages stop
  if (S_ISSOCK(info.st_mode)) {
    way_ = Way::kSend;
    return;
  }
  if (!S_ISFIFO(info.st_mode) && !S_ISCHR(info.st_mode)) return;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  own_.reset(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (own_.valid()) return;
  shared_flags_ = ::fcntl(fd, F_GETFL);
  if (shared_flags_ >= 0 && ::fcntl(fd, F_SETFL, shared_flags_ | O_NONBLOCK) == 0) {
    way_ = Way::kSharedNonBlocking;
  }
}

void MessagesWriter::finish() {
  if (finished_) return;
  finished_ = true;
  if (!partial_.empty()) {
    partial_ += '\n';
    queue_line(partial_);
    partial_.clear();
  }
  // Real time, whatever clock the loop runs on: this poll is the one real wait.
  using Steady = std::chrono::steady_clock;
  const Steady::time_point deadline = Steady::now() + std::chrono::milliseconds{kLastFlushMs};
  write_queued();
  const int target = own_.valid() ? own_.get() : fd_;
  while (queued() > 0 && !reader_gone_) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
    if (left <= 0) break;
    pollfd writable{target, POLLOUT, 0};
    if (::poll(&writable, 1, static_cast<int>(left)) > 0) write_queued();
  }
  watch_.reset();
  own_.reset();
  if (way_ == Way::kSharedNonBlocking) (void)::fcntl(fd_, F_SETFL, shared_flags_);
  stream_->rdbuf(stream_buffer_);
}

MessagesWriter::int_type MessagesWriter::overflow(int_type character) {
  if (traits_type::eq_int_type(character, traits_type::eof()))
    return traits_type::not_eof(character);
  const char byte = traits_type::to_char_type(character);
  take(std::string_view(&byte, 1));
  return character;
}

std::streamsize MessagesWriter::xsputn(const char* text, std::streamsize count) {
  take(std::string_view(text, static_cast<std::size_t>(count)));
  return count;
}

int MessagesWriter::sync() {
  if (finished_) return stream_buffer_->pubsync();
  write_queued();
  return 0;
}

void MessagesWriter::take(std::string_view text) {
  if (finished_) {
    stream_buffer_->sputn(text.data(), static_cast<std::streamsize>(text.size()));
    return;
  }
  bool lines = false;
  for (std::size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n')) {
    partial_.append(text.substr(0, end + 1));
    queue_line(partial_);
    partial_.clear();
    text.remove_prefix(end + 1);
    lines = true;
  }
  partial_.append(text);
  // A line that never ends counts as one once it fills the queue by itself.
  if (partial_.size() >= kQueuedMessagesCapacity) {
    partial_ += '\n';
    queue_line(partial_);
    partial_.clear();
    lines = true;
  }
  if (lines) write_queued();
}

void MessagesWriter::queue_line(std::string_view line) {
  if (reader_gone_) return;
  if (queued() + line.size() > kQueuedMessagesCapacity) {
    ++left_out_;
    return;
  }
  queue_.erase(0, written_);  // what the reader took goes, so the queue stays bounded
  written_ = 0;
  queue_.append(line);
}

long MessagesWriter::put(const char* bytes, std::size_t count) {
  if (way_ == Way::kSend) return ::send(fd_, bytes, count, MSG_DONTWAIT | MSG_NOSIGNAL);
  return ::write(own_.valid() ? own_.get() : fd_, bytes, count);
}

void MessagesWriter::write_queued() {
  while (!reader_gone_ && queued() > 0) {
    const long wrote = put(queue_.data() + written_, queued());
    if (wrote > 0) {
      written_ += static_cast<std::size_t>(wrote);
      if (queued() == 0) {
        queue_.clear();
        written_ = 0;
        // Said once, after the lines that were kept, where the gap is.
        if (left_out_ > 0) {
          queue_ = kLeftOutPrefix + std::to_string(left_out_) + kLeftOutWords;
          left_out_ = 0;
        }
      }
      continue;
    }
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // The reader has gone (EPIPE) or the descriptor failed: nothing more is said,
    // and nothing waits for it.
    reader_gone_ = true;
    queue_.clear();
    written_ = 0;
  }
  if (watch_.watching()) watch_.set_interest(queued() > 0 ? Interest::kWrite : Interest::kNone);
}

}  // namespace kestran
