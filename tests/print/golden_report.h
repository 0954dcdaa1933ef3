// The report test's golden files (tests/print/golden, made by make_golden.py from
// the report rules): an input file and the bytes a printer must receive for it,
// with MM/DD/YY and HH:MMxm where the footer's date and time stand.
#pragma once

#include <filesystem>
#include <regex>
#include <string>

#include "tests/support/test_directory.h"

namespace kestran {

inline constexpr const char* kGoldenDateField = "MM/DD/YY";
inline constexpr const char* kGoldenTimeField = "HH:MMxm ";

inline std::string golden_file(const std::string& name) {
  return file_text(std::filesystem::path(KESTRAN_GOLDEN_DIR) / name);
}

// The golden report with the date and time printed in place of its fields.
inline std::string golden_report(const std::string& name, const std::string& date,
                                 const std::string& time) {
  std::string report = golden_file(name);
  for (std::size_t at = report.find(kGoldenDateField); at != std::string::npos;
       at = report.find(kGoldenDateField, at)) {
    report.replace(at, date.size(), date);
  }
  for (std::size_t at = report.find(kGoldenTimeField); at != std::string::npos;
       at = report.find(kGoldenTimeField, at)) {
    report.replace(at, time.size(), time);
  }
  return report;
}

// A printed report with the footers' dates and times put back to the golden
// fields, for reports printed at a moment the test does not choose.
inline std::string with_golden_fields(const std::string& printed) {
  static const std::regex kFooter(R"(\r\n \d\d/\d\d/\d\d( {29}Page \d+ {27})\d\d:\d\d[ap]m \r\n)");
  return std::regex_replace(
      printed, kFooter, std::string("\r\n ") + kGoldenDateField + "$1" + kGoldenTimeField + "\r\n");
}

}  // namespace kestran
