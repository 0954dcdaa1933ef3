// How long a call takes from one KESTRAN's call log to another's over NCID. Copy A
// runs headless (`kestran /I` without a terminal) on a modem pseudo-terminal of the
// benchmark's own (the direct external device: no modem dialogue) and serves NCID
// on the loopback interface; copy B runs headless with `[source] ncid` naming A.
// Each call is the modem simulator's call bytes, written on A's line; a thread
// reads the sizes of both call logs in a loop and stamps the moment each grows.
// The figure is B's stamp less A's: A's send (its NCID server waits for its window
// to be drawn, 2 ms) and B's connection, line and log. Between calls it pauses
// 100-149 ms, so the calls do not meet in one read. The calls start a second after
// B has connected, when A's server has ended B's startup.
//
//   ncid_source_bench [--calls N]    (NCID_BENCH_EACH=1: every call's figure too)
//
// It prints figures only: no target decides its exit status.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/modem_line.h"
#include "bench/process_figures.h"
#include "config/configuration.h"
#include "tests/e2e/background_process.h"
#include "tests/e2e/pty_terminal.h"
#include "tests/support/test_directory.h"
#include "tools/modem_sim/sim_commands.h"

namespace kestran {
namespace {

using SteadyClock = std::chrono::steady_clock;
using bench::kMedian;
using bench::kPercentile99;
using bench::ms_between;
using bench::percentile;

constexpr int kDefaultCalls = 100;
constexpr std::uint8_t kDirectDevice = 1;
constexpr int kPauseBaseMs = 100;
constexpr int kPauseSteps = 50;
constexpr auto kConnectLimit = std::chrono::seconds(30);
constexpr auto kCallLimit = std::chrono::seconds(5);
constexpr auto kPollStep = std::chrono::milliseconds(20);
constexpr auto kStartupPause = std::chrono::seconds(1);
constexpr double kTargetMs = 50.0;  // the figure a user may expect, printed beside it

long long file_size(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : 0;
}

// The moment each of the two logs last grew, stamped by a thread that reads their
// sizes in a loop.
class LogWatch {
 public:
  LogWatch(std::string a, std::string b) : paths_{std::move(a), std::move(b)} {
    thread_ = std::thread([this] { watch(); });
  }
  ~LogWatch() {
    stop_ = true;
    thread_.join();
  }
  LogWatch(const LogWatch&) = delete;
  LogWatch& operator=(const LogWatch&) = delete;

  // Waits until both logs have grown past `a_size` and `b_size`; gives B's stamp less
  // A's in milliseconds, or nothing when one did not grow in time.
  std::optional<double> next_delay(long long a_size, long long b_size) {
    const auto give_up = SteadyClock::now() + kCallLimit;
    while (SteadyClock::now() < give_up) {
      if (sizes_[0] > a_size && sizes_[1] > b_size)
        return ms_between(SteadyClock::time_point(SteadyClock::duration(stamps_[0].load())),
                          SteadyClock::time_point(SteadyClock::duration(stamps_[1].load())));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::nullopt;
  }
  long long size(std::size_t which) const { return sizes_[which]; }

 private:
  void watch() {
    while (!stop_) {
      for (std::size_t i = 0; i < paths_.size(); ++i) {
        const long long size = file_size(paths_[i]);
        if (size != sizes_[i]) {
          stamps_[i] = SteadyClock::now().time_since_epoch().count();
          sizes_[i] = size;
        }
      }
    }
  }

  std::array<std::string, 2> paths_;
  std::array<std::atomic<long long>, 2> sizes_{};
  std::array<std::atomic<SteadyClock::rep>, 2> stamps_{};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

int run(int calls) {
  const std::uint16_t port = e2e::free_loopback_port();
  e2e::ProgramDirectory a;
  e2e::ProgramDirectory b;
  ConfigRecord record = default_config_record();
  record.modem_type = kDirectDevice;
  a.write_config(record);
  a.write_file("kestran.conf", "[ncid]\nlisten = 127.0.0.1:" + std::to_string(port) + "\n");
  b.write_config(default_config_record());
  b.write_file("kestran.conf", "[source]\nncid = 127.0.0.1:" + std::to_string(port) + "\n");
  bench::ModemLine modem(a.path() + "/COM1");

  const e2e::BackgroundProcess a_process({a.executable(), "/I"}, a.path() + "/a.err",
                                         e2e::OutputFile::kFresh, a.path());
  const std::string b_err = b.path() + "/b.err";
  const e2e::BackgroundProcess b_process({b.executable(), "/I"}, b_err, e2e::OutputFile::kFresh,
                                         b.path());
  const auto give_up = SteadyClock::now() + kConnectLimit;
  while (file_text(b_err).find("calls are taken") == std::string::npos) {
    if (SteadyClock::now() > give_up) throw std::runtime_error("B never connected to A");
    std::this_thread::sleep_for(kPollStep);
  }
  // A's server holds a new client's calls until its startup ends (half a second for
  // the HELLO: lines): the figures are those of a connection past it.
  std::this_thread::sleep_for(kStartupPause);

  LogWatch watch(a.path() + "/CALLER.LOG", b.path() + "/CALLER.LOG");
  std::vector<double> delays;
  int missed = 0;
  for (int i = 0; i < calls; ++i) {
    const long long a_size = watch.size(0);
    const long long b_size = watch.size(1);
    constexpr int kLineNumbers = 10000;  // the four digits after 847-555-
    std::array<char, 16> digits{};
    std::snprintf(digits.data(), digits.size(), "%04d", i % kLineNumbers);
    modem.send(modem_sim::call_bytes({"NMBR=847555" + std::string(digits.data())}));
    if (const std::optional<double> delay = watch.next_delay(a_size, b_size)) {
      delays.push_back(*delay);
      if (std::getenv("NCID_BENCH_EACH") != nullptr) std::printf("call %d: %.2f ms\n", i, *delay);
    } else {
      ++missed;
    }
    modem.drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(kPauseBaseMs + i % kPauseSteps));
  }

  std::printf("NCID source: %zu calls from A's call log to B's (%d not in both logs in %lld s)\n",
              delays.size(), missed,
              static_cast<long long>(std::chrono::seconds(kCallLimit).count()));
  std::printf("  p50 %.2f ms, p99 %.2f ms, max %.2f ms (a user's expectation: within %.0f ms)\n",
              percentile(delays, kMedian), percentile(delays, kPercentile99),
              delays.empty() ? 0.0 : *std::max_element(delays.begin(), delays.end()), kTargetMs);
  return 0;
}

}  // namespace
}  // namespace kestran

int main(int argc, char** argv) {
  int calls = kestran::kDefaultCalls;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--calls") == 0) calls = std::max(1, std::atoi(argv[i + 1]));
  }
  try {
    return kestran::run(calls);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ncid_source_bench: %s\n", error.what());
    return 1;
  }
}
