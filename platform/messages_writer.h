// Standard error of a run without a terminal, written without ever waiting for the
// program that reads it: a logger that is slow or paused must not hold up the call
// that is being logged. A stream (std::cerr) is pointed at the writer for as long
// as it lives; what it is given is cut into lines, and each line is written at
// once when the reader has room, else queued, up to kQueuedMessagesCapacity bytes.
// The queue drains through the event loop (the descriptor watched for writing);
// lines past the capacity are left out, and once the queue has drained one line
// says how many. At the end a last flush waits a short, bounded time.
//
// Standard error is often shared with the shell or service manager that started
// the program, so its own open file description is never made non-blocking where
// that can be avoided: a pipe, FIFO or terminal is opened anew (through
// /proc/self/fd) with a description of the writer's own, a socket is sent to with
// MSG_DONTWAIT, and a regular file is written as it is (it never waits for a
// reader). Only when the reopening is refused is the shared description made
// non-blocking, and its flags are put back at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "platform/event_loop.h"
#include "platform/unique_fd.h"

namespace kestran {

// What may wait for a slow reader (the oldest lines first); later lines are left out.
inline constexpr std::size_t kQueuedMessagesCapacity = std::size_t{8} * 1024;
// How long the end of the run waits for the reader to take what is still queued.
inline constexpr int kLastFlushMs = 100;

class MessagesWriter final : public std::streambuf {
 public:
  // Points `stream` at this writer, whose lines go to `fd` (standard error).
  MessagesWriter(EventLoop& loop, std::ostream& stream, int fd);
  ~MessagesWriter() override { finish(); }
  MessagesWriter(const MessagesWriter&) = delete;
  MessagesWriter& operator=(const MessagesWriter&) = delete;

  // The last flush (at most kLastFlushMs), then the stream and the descriptor are
  // given back as they were. Later insertions go to the stream's own buffer.
  void finish();

  // Bytes that wait for the reader.
  std::size_t queued() const { return queue_.size() - written_; }
  // Lines left out since the queue last drained.
  std::size_t left_out() const { return left_out_; }

 protected:
  int_type overflow(int_type character) override;
  std::streamsize xsputn(const char* text, std::streamsize count) override;
  int sync() override;

 private:
  enum class Way : std::uint8_t { kWrite, kSend, kSharedNonBlocking };

  void open_own_description(int fd);
  void take(std::string_view text);
  void queue_line(std::string_view line);
  // Writes what the reader takes now; the watch then says whether more waits.
  void write_queued();
  // -1 with errno on failure, as write(2).
  long put(const char* bytes, std::size_t count);

  EventLoop& loop_;
  std::ostream* stream_;
  std::streambuf* stream_buffer_;
  int fd_;
  UniqueFd own_;  // the writer's own description, when it has one
  Way way_ = Way::kWrite;
  int shared_flags_ = 0;  // to put back, for kSharedNonBlocking
  std::string partial_;   // the line being given, without its end yet
  std::string queue_;     // whole lines, from written_ on not yet taken
  std::size_t written_ = 0;
  std::size_t left_out_ = 0;
  bool reader_gone_ = false;  // a write failed for good: the messages stop
  bool finished_ = false;
  EventLoop::Watch watch_;
};

}  // namespace kestran
