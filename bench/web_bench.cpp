// What a page of the web page costs on large call logs. For logs of 1,000, 100,000
// and 1,000,000 records in the log's own format, in a scratch directory, it
// prints in real elapsed time: the first reading of the log (the line index
// built), a page of 50 at the newest end, in the middle and at the oldest end
// (each made into its HTML), a page after one more call is appended (the index
// caught up), a search for one number over the whole log, and the pictures of the
// last 30 days. Goal: a page in under 100 ms on 1,000,000 records.
//
//   web_bench [records...]     (default: 1000 100000 1000000)
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "web/call_log_pages.h"
#include "web/call_pictures.h"
#include "web/web_pages.h"

namespace {

using Clock = std::chrono::steady_clock;

double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string log_line(long record) {
  std::array<char, 128> line{};
  std::snprintf(line.data(), line.size(),
                "%02ld/%02ld/26    %02ld:%02ldam     312-555-%04ld     CALLER %ld\r\n",
                1 + record / 28 % 12, 1 + record % 28, 1 + record % 12, record % 60, record % 10000,
                record);
  return line.data();
}

template <typename Work>
void time_it(const char* what, Work work) {
  const Clock::time_point start = Clock::now();
  const std::size_t made = work();
  std::printf("  %-44s %9.2f ms  (%zu bytes of HTML)\n", what, milliseconds_since(start), made);
}

void bench(long records, const std::filesystem::path& directory) {
  const std::string path = (directory / "CALLER.LOG").string();
  {
    std::ofstream log(path, std::ios::binary | std::ios::trunc);
    for (long record = 1; record <= records; ++record) log << log_line(record);
  }
  std::printf("%ld records (%ju bytes):\n", records,
              static_cast<std::uintmax_t>(std::filesystem::file_size(path)));
  kestran::CallLogPages pages(path);
  time_it("first reading (line index built)", [&] {
    pages.refresh();
    return std::size_t{0};
  });
  const auto page_html = [&](std::size_t page) {
    pages.refresh();
    const kestran::CallPage calls = pages.page({}, page);
    return kestran::log_page_html(calls, {"", "", page}, pages.lines()).size();
  };
  const auto last_page = static_cast<std::size_t>(pages.lines() - 1) / kestran::kCallsPerPage;
  time_it("page 1 (the newest 50)", [&] { return page_html(0); });
  time_it("a page in the middle", [&] { return page_html(last_page / 2); });
  time_it("the last page (the oldest)", [&] { return page_html(last_page); });
  std::ofstream(path, std::ios::binary | std::ios::app) << log_line(records + 1);
  time_it("page 1 after one more call (index caught up)", [&] { return page_html(0); });
  time_it("a search for one number over the whole log", [&] {
    pages.refresh();
    const kestran::CallPage calls = pages.page({"312-555-0042", {}}, 0);
    return kestran::log_page_html(calls, {"312-555-0042", "", 0}, pages.lines()).size();
  });
  time_it("the pictures (the last 30 days of 12/28/26)", [&] {
    pages.refresh();
    return kestran::pictures_html(kestran::call_pictures(pages, {2026, 12, 28})).size();
  });
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<long> sizes;
  for (int argument = 1; argument < argc; ++argument)
    sizes.push_back(std::strtol(argv[argument], nullptr, 10));
  if (sizes.empty()) sizes = {1000, 100000, 1000000};
  const std::filesystem::path directory =
      std::filesystem::temp_directory_path() / ("kestran-web-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(directory);
  for (const long records : sizes) bench(records, directory);
  std::filesystem::remove_all(directory);
  return 0;
}
