// The manual as the program meets it: manual.doc beside the executable, read by the
// viewer (text from column 3, "!" once a line reaches column 78, "[" and "]" switching
// the bright attribute until the next "]", across line ends) and by the printer.
// The F1 keys of the call log screen, the phone book editor and the setup screen open
// it at fixed lines, so their passages must begin exactly there. The converter that
// makes manual.doc is run on small inputs as well: a character that code page 437
// cannot hold must stop the build, never become a "?".
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "docs/manual_anchors.h"

namespace {

namespace fs = std::filesystem;
using kestran::kManualAnchors;
using kestran::ManualAnchor;

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::size_t kLongestLine = 78;
// The manual viewer writes text from column 3 and puts "!" in column 78 in place
// of anything further, so 75 characters is the most a line may show.
constexpr std::size_t kViewerTextColumn = 3;
constexpr std::size_t kViewerLastColumn = 78;
constexpr std::size_t kViewerWidth = kViewerLastColumn - kViewerTextColumn;
// Text rows 1 to 21: the first page the viewer shows from a passage's first line.
constexpr std::size_t kViewerRows = 21;

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// The lines of manual.doc without their CR LF.
std::vector<std::string> manual_lines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t end = bytes.find(kLineEnd, start);
    if (end == std::string::npos) {
      lines.push_back(bytes.substr(start));
      break;
    }
    lines.push_back(bytes.substr(start, end - start));
    start = end + kLineEnd.size();
  }
  return lines;
}

// Read once: every case looks at the same built file.
class ManualTest : public testing::Test {
 protected:
  static const std::string& bytes() {
    static const std::string manual = read_bytes(KESTRAN_MANUAL);
    return manual;
  }
  static const std::vector<std::string>& lines() {
    static const std::vector<std::string> manual = manual_lines(bytes());
    return manual;
  }
};

TEST_F(ManualTest, EveryLineEndsInCrLf) {
  ASSERT_FALSE(bytes().empty()) << KESTRAN_MANUAL << " is missing or empty";
  EXPECT_TRUE(bytes().ends_with(kLineEnd));
  for (std::size_t i = 0; i < bytes().size(); ++i) {
    if (bytes()[i] == '\n') {
      EXPECT_TRUE(i > 0 && bytes()[i - 1] == '\r') << "LF without CR at byte " << i;
    }
    if (bytes()[i] == '\r') {
      EXPECT_TRUE(i + 1 < bytes().size() && bytes()[i + 1] == '\n')
          << "CR without LF at byte " << i;
    }
  }
}

TEST_F(ManualTest, HoldsNoControlBytesButTheLineEnds) {
  for (std::size_t i = 0; i < lines().size(); ++i) {
    for (const char character : lines()[i]) {
      EXPECT_GE(static_cast<unsigned char>(character), 0x20u)
          << "control byte " << static_cast<int>(character) << " in line " << i;
    }
  }
}

// The screens open the manual at these lines (F1 of the call log, the phone book
// editor, the setup screen and the block list); the build takes them from the
// manual's anchors.
TEST_F(ManualTest, HelpPassagesStartWhereTheScreensOpenTheManual) {
  const std::vector<std::string_view> opened_by_screens = {"kCallLogHelpLine", "kPhoneBookHelpLine",
                                                           "kSetupHelpLine", "kBlockListHelpLine"};
  std::vector<std::string_view> anchored;
  for (const ManualAnchor& anchor : kManualAnchors) anchored.push_back(anchor.name);
  EXPECT_EQ(anchored, opened_by_screens);

  for (const ManualAnchor& anchor : kManualAnchors) {
    SCOPED_TRACE(std::string(anchor.name));
    const auto first_line = static_cast<std::size_t>(anchor.line);
    ASSERT_LT(first_line + kViewerRows, lines().size()) << "the manual ends inside the passage";
    const std::string& heading = lines()[first_line];
    EXPECT_EQ(heading, anchor.text) << "manual.doc and its anchors disagree";
    EXPECT_TRUE(heading.starts_with("[") && heading.ends_with("]"))
        << "line " << first_line << " is not a heading: " << heading;
    // The first page shown from the passage belongs to it alone.
    for (std::size_t k = 1; k < kViewerRows; ++k) {
      EXPECT_FALSE(lines()[first_line + k].starts_with("["))
          << "another chapter begins on the passage's first page, at line " << first_line + k;
    }
  }
}

TEST_F(ManualTest, BracketsPairUpOnEveryLine) {
  for (std::size_t i = 0; i < lines().size(); ++i) {
    bool open = false;
    for (const char character : lines()[i]) {
      if (character == '[') {
        EXPECT_FALSE(open) << "\"[\" inside a highlight, line " << i << ": " << lines()[i];
        open = true;
      } else if (character == ']') {
        EXPECT_TRUE(open) << "\"]\" without \"[\", line " << i << ": " << lines()[i];
        open = false;
      }
    }
    EXPECT_FALSE(open) << "highlight runs into the next line, line " << i << ": " << lines()[i];
  }
}

TEST_F(ManualTest, LinesFitThePageAndTheViewer) {
  for (std::size_t i = 0; i < lines().size(); ++i) {
    const std::string& line = lines()[i];
    EXPECT_LE(line.size(), kLongestLine) << "line " << i << ": " << line;
    std::size_t shown = 0;
    for (const char character : line) {
      if (character != '[' && character != ']') ++shown;
    }
    EXPECT_LE(shown, kViewerWidth) << "the viewer cuts line " << i << " with \"!\": " << line;
  }
}

// kestran-make-manual run on inputs of its own, in a scratch directory.
class MakeManualTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kestran-make-manual-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
  }
  void TearDown() override { fs::remove_all(directory_); }

  // Converts source and gives the exit status; errors() holds what it reported.
  int convert(std::string_view source) {
    std::ofstream(in_path(), std::ios::binary) << source;
    const std::string command = std::string("'") + KESTRAN_MAKE_MANUAL + "' '" +
                                in_path().string() + "' '" + out_path().string() + "' '" +
                                anchors_path().string() + "' 2>'" +
                                (directory_ / "errors").string() + "'";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string errors() const { return read_bytes(directory_ / "errors"); }
  fs::path in_path() const { return directory_ / "manual.txt"; }
  fs::path out_path() const { return directory_ / "manual.doc"; }
  fs::path anchors_path() const { return directory_ / "manual_anchors.h"; }

 private:
  fs::path directory_;
};

TEST_F(MakeManualTest, WritesCodePage437WithCrLf) {
  ASSERT_EQ(convert("[HEADING] \xC3\x84\xE2\x94\x80\xC3\xA9?\n\nlast\n"), 0) << errors();
  EXPECT_EQ(read_bytes(out_path()), "[HEADING] \x8E\xC4\x82?\r\n\r\nlast\r\n");
}

TEST_F(MakeManualTest, RefusesWhatCodePage437CannotHold) {
  struct Case {
    std::string_view what;
    std::string_view source;
    std::string_view reported;
  };
  const Case cases[] = {
      {"an em dash", "one\ntwo \xE2\x80\x94 three\n", "2:5: U+2014"},
      {"a curly quote", "\xE2\x80\x9Cquoted\n", "1:1: U+201C"},
      {"an emoji", "call \xF0\x9F\x93\x9E\n", "1:6: U+1F4DE"},
      {"a down arrow, a control byte in code page 437", "\xE2\x86\x93\n", "U+2193"},
      {"a TAB", "a\tb\n", "1:2: control character U+0009"},
      {"a CR line end", "a\r\nb\n", "1:2: control character U+000D"},
      {"a stray continuation byte", "a\x80z\n", "1:2: not well-formed UTF-8"},
      {"a cut sequence", "a\xC3\n", "1:2: not well-formed UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what));
    std::ofstream(out_path(), std::ios::binary) << "previous manual";
    EXPECT_NE(convert(c.source), 0);
    EXPECT_NE(errors().find(c.reported), std::string::npos) << errors();
    EXPECT_EQ(read_bytes(out_path()), "previous manual")
        << "a failed conversion touched the manual";
  }
}

TEST_F(MakeManualTest, AnchorsNameTheirLinesAndStayOutOfTheManual) {
  ASSERT_EQ(convert("intro\n[ONE] {anchor kOneLine}\ntext {braces}\n[TWO] {anchor kTwoLine}\n"), 0)
      << errors();
  EXPECT_EQ(read_bytes(out_path()), "intro\r\n[ONE]\r\ntext {braces}\r\n[TWO]\r\n");
  const std::string header = read_bytes(anchors_path());
  EXPECT_NE(header.find("inline constexpr int kOneLine = 1;"), std::string::npos) << header;
  EXPECT_NE(header.find("inline constexpr int kTwoLine = 3;"), std::string::npos) << header;
  EXPECT_NE(header.find("{\"kTwoLine\", kTwoLine, \"[TWO]\"}"), std::string::npos) << header;
}

TEST_F(MakeManualTest, RefusesAnchorsThatCannotBeNamedOnce) {
  EXPECT_NE(convert("[ONE] {anchor kLine}\n[TWO] {anchor kLine}\n"), 0);
  EXPECT_NE(errors().find("2: the anchor kLine stands twice"), std::string::npos) << errors();
  EXPECT_NE(convert("[ONE] {anchor 1st line}\n"), 0);
  EXPECT_NE(errors().find("1: the anchor name \"1st line\" is not a C++ name"), std::string::npos)
      << errors();
  EXPECT_FALSE(fs::exists(anchors_path()));
}

}  // namespace
