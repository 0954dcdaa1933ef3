// Standard error of a run without a terminal, written to a reader that has stopped
// reading: a pipe (a logger) and a stream socket (a journal). Nothing waits; the
// lines past the queue's capacity are left out and counted; once the reader reads
// again, the event loop gives it the kept lines, then how many were left out, then
// what came later. The description the writer was handed stays blocking throughout,
// since the shell that started the program shares it.
#include "platform/messages_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <ostream>
#include <string>

#include "platform/event_loop.h"
#include "tests/support/eventually.h"
#include "tests/support/manual_clock.h"

namespace kestran {
namespace {

constexpr int kLines = 1000;  // far more than the queue holds

struct Peer {
  const char* name;
  bool socket;
};

class MessagesWriterTest : public ::testing::TestWithParam<Peer> {
 protected:
  MessagesWriterTest() {
    const int made = GetParam().socket
                         ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_.data())
                         : ::pipe2(ends_.data(), O_CLOEXEC);
    EXPECT_EQ(made, 0);
    fill();
  }
  ~MessagesWriterTest() override {
    for (const int end : ends_) ::close(end);
  }

  int reader() const { return ends_[0]; }
  int writer_end() const { return ends_[1]; }
  bool shared_is_blocking() const { return (::fcntl(writer_end(), F_GETFL) & O_NONBLOCK) == 0; }

  // What the reader gets now, the filler taken off its front.
  std::string read_now() {
    std::string text;
    std::array<char, 4096> buffer{};
    pollfd readable{reader(), POLLIN, 0};
    while (::poll(&readable, 1, 0) > 0) {
      const ssize_t count = ::read(reader(), buffer.data(), buffer.size());
      if (count <= 0) break;
      text.append(buffer.data(), static_cast<std::size_t>(count));
    }
    const std::size_t filler = std::min(filler_left_, text.size());
    filler_left_ -= filler;
    return text.substr(filler);
  }

  ManualClock clock;
  EventLoop loop{clock};
  std::ostream stream{nullptr};

 private:
  // The reader stops: its buffer filled through a description of the test's own.
  void fill() {
    const int own = ::open(("/proc/self/fd/" + std::to_string(writer_end())).c_str(),
                           O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    const int target = own >= 0 ? own : writer_end();
    const std::string chunk(4096, '#');
    for (;;) {
      const ssize_t wrote = GetParam().socket
                                ? ::send(target, chunk.data(), chunk.size(), MSG_DONTWAIT)
                                : ::write(target, chunk.data(), chunk.size());
      if (wrote <= 0) break;
      filler_left_ += static_cast<std::size_t>(wrote);
    }
    if (own >= 0) ::close(own);
  }

  std::array<int, 2> ends_{};
  std::size_t filler_left_ = 0;
};

TEST_P(MessagesWriterTest, AStalledReaderGetsTheKeptLinesThenHowManyWereLeftOut) {
  ASSERT_TRUE(shared_is_blocking());
  MessagesWriter writer(loop, stream, writer_end());
  for (int i = 0; i < kLines; ++i) stream << "kestran: message " << i << '\n';
  EXPECT_LE(writer.queued(), kQueuedMessagesCapacity);
  const std::size_t left_out = writer.left_out();
  EXPECT_GT(left_out, 0U);
  EXPECT_TRUE(shared_is_blocking());

  std::string got;
  ASSERT_TRUE(eventually_doing([&] { loop.wait_for_input(0); },
                               [&] {
                                 got += read_now();
                                 return writer.queued() == 0 && writer.left_out() == 0 &&
                                        got.ends_with("was not read\n");
                               }));
  stream << "kestran: later" << std::endl;
  got += read_now();

  std::string expected;
  const int kept = kLines - static_cast<int>(left_out);
  for (int i = 0; i < kept; ++i) expected += "kestran: message " + std::to_string(i) + "\n";
  expected += "kestran: " + std::to_string(left_out) +
              " message(s) left out while standard error was not read\nkestran: later\n";
  EXPECT_EQ(got, expected);

  writer.finish();
  EXPECT_TRUE(shared_is_blocking());
  EXPECT_EQ(stream.rdbuf(), nullptr);  // the stream's own buffer again
}

// At the end the reader is still stalled: the last flush gives up after its bound
// (this test would hang otherwise), and the descriptor is as it was.
TEST_P(MessagesWriterTest, TheLastFlushDoesNotWaitForAReaderThatNeverReads) {
  MessagesWriter writer(loop, stream, writer_end());
  stream << "kestran: stopped by signal 15" << std::endl;
  EXPECT_GT(writer.queued(), 0U);
  writer.finish();
  EXPECT_TRUE(shared_is_blocking());
  EXPECT_EQ(read_now(), "");
}

INSTANTIATE_TEST_SUITE_P(Readers, MessagesWriterTest,
                         ::testing::Values(Peer{"Pipe", false}, Peer{"Socket", true}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace kestran
