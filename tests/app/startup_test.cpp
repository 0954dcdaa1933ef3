// One start of the program on the simulated PC: what the user sees on the screen
// and how the program ends, for the run modes this version carries out.
#include "app/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "app/hotkey_popup.h"
#include "app/info_screens.h"
#include "config/configuration.h"
#include "delivery/mqtt_publisher.h"
#include "platform/cp437.h"
#include "platform/sim/simulated_pc.h"
#include "tests/modem/scripted_modem.h"
#include "tests/support/receiver_seam.h"
#include "tests/support/screen_dump.h"
#include "tests/support/test_directory.h"
#include "tests/support/test_names.h"

namespace kestran {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// A text-mode attribute byte holds the background in its high half and the foreground in its low
// half. kReverse is kNormal with the two halves swapped, 0x17 and 0x71, and bit 7 is the blink
// bit, so kBlinking comes to 0x97.
constexpr std::uint8_t kNormal = 0x17;
constexpr std::uint8_t kReverse = 0x71;
constexpr std::uint8_t kBlinking = kNormal | 0x80;
// Long enough for the whole modem dialogue on the virtual clock.
constexpr std::int64_t kAfterDialogueMs = 120'000;

// Fixture of one simulated PC and one scratch directory per test. A test first queues keys,
// captures and modem behaviour on the virtual clock, then calls run(), which returns when the
// program has ended. program_ stays alive after that, so its ending, run mode and receiver can
// still be examined.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The user's screen before the program starts.
    for (int row = 0; row < kScreenRows; ++row) {
      // Each cell gets a letter that depends on its place, so neighbours differ and a restored
      // screen that is shifted or incomplete does not compare equal. Column 5 of row 2, for
      // example, holds 'a' + 7, an 'h'.
      for (int column = 0; column < kScreenColumns; ++column) {
        pc_.screen().at(column, row) =
            Cell{static_cast<std::uint8_t>('a' + (row + column) % 26), 0x0A};
      }
    }
    // The cursor is set before the copy is taken, so user_screen_ holds it together with the
    // cells.
    pc_.screen().cursor = {3, 20, CursorShape::kUnderline};
    user_screen_ = pc_.screen();
  }

  // Writes the record's bytes just as they lie in memory, in binary mode so that none is
  // translated. Tests of a missing configuration leave this call out.
  void write_default_configuration() {
    const ConfigRecord record = default_config_record();
    std::ofstream file(directory_ / "kestran.cfg", std::ios::binary);
    file.write(reinterpret_cast<const char*>(&record), sizeof record);
  }

  // Builds a new Program for each run, while pc_ and the directory carry over; a test that runs
  // twice therefore meets the clock, the screen and the files its first run left. Passing
  // `messages` makes the run a headless one, and headless has to be set before run_program starts.
  int run(std::string_view command_line, std::ostream* messages = nullptr) {
    program_ = std::make_unique<Program>(pc_.platform(), directory_.string());
    if (messages != nullptr) program_->headless.emplace(Program::Headless{*messages});
    return run_program(*program_, command_line);
  }

  // F1 of the wait box, the hot-key of the resident copy.
  void open_hotkey_popup() {
    // Calls the popup directly with the parts of program_, with no key and no run. program_ must
    // have been created before, by run() or by the test itself.
    hotkey_popup(program_->ui, program_->calls.receiver, program_->platform.dos, program_->files,
                 program_->screens.viewer);
  }

  // The program's screen at the moment it waits for its first key.
  TextScreen screen_at_first_key(std::string_view command_line) {
    // The capture hangs on an input source, which the simulated PC asks when the program looks for
    // input; by then the first screen is complete. captured_ belongs to the fixture and is not
    // reset, so a test can use this helper once.
    TextScreen seen;
    pc_.add_input_source([this, &seen]() -> std::optional<std::int64_t> {
      // The comma joins both assignments under the one `if`: the screen is copied the first time,
      // and later polls leave `seen` alone. That matters because `seen` is a local of this helper.
      if (!captured_) seen = pc_.screen(), captured_ = true;
      return std::nullopt;
    });
    run(command_line);
    return seen;
  }

  // The screen as it is when virtual time reaches `at_ms`, taken while the program runs.
  void capture_at(std::int64_t at_ms, TextScreen& seen) {
    // The flag is shared by all copies of the lambda, so the capture happens once even if the
    // source is copied. Each call makes its own flag, and one test can therefore take several
    // captures. `seen` is held by reference and must live until the run is over.
    auto taken = std::make_shared<bool>(false);
    pc_.add_input_source([this, at_ms, &seen, taken]() -> std::optional<std::int64_t> {
      if (*taken) return std::nullopt;
      // Before its time the source answers with the moment it is waiting for. With at_ms = 1500, a
      // poll at 1000 gets 1500 back, and the first poll at 1500 or later copies the screen.
      if (pc_.now_ms() < at_ms) return at_ms;
      seen = pc_.screen();
      *taken = true;
      return std::nullopt;
    });
  }

  // Returns the raw CP437 bytes, one per cell, so text with line-drawing characters has to be
  // compared with a string that went through cp437_from_utf8. The caller keeps column + length
  // within the row.
  std::string row_text(const TextScreen& screen, int column, int row, int length) const {
    std::string text;
    for (int i = 0; i < length; ++i)
      text.push_back(static_cast<char>(screen.at(column + i, row).character));
    return text;
  }

  // The order of these members counts. directory_ is initialised from scratch_, and
  // screen_on_failure_ from the screen of pc_. Members are destroyed in reverse order, so program_
  // goes before the simulated PC it runs on.
  TestDirectory scratch_{"kestran-startup"};
  fs::path directory_ = scratch_.path();
  SimulatedPc pc_;
  ScreenOnFailure screen_on_failure_{pc_.screen()};
  TextScreen user_screen_;
  std::unique_ptr<Program> program_;
  bool captured_ = false;
};

// "█" + 67 times `fill` + "█", as CP437 bytes.
std::string framed_rule(const char* fill) {
  // `fill` is a string and is appended in a loop because a UTF-8 line character takes several
  // bytes. After the conversion each character is one byte, which gives 1 + 67 + 1 = 69 bytes, the
  // length the tests read from column 5.
  std::string line = "█";
  for (int i = 0; i < 67; ++i) line += fill;
  return cp437_from_utf8(line + "█");
}

// `inner` has to be 67 characters wide for the right-hand frame to fall on column 73.
std::string framed(const std::string& inner) {
  return cp437_from_utf8("█" + inner + "█");
}

// The screen as a user sees it: "[" and "]" are drawn as blanks.
std::string as_drawn(const std::string& line) {
  // Works on the converted string, where a character is one byte, so replacing a bracket changes
  // neither the length nor the characters around it.
  std::string drawn = line;
  for (char& c : drawn) {
    if (c == '[' || c == ']') c = ' ';
  }
  return drawn;
}

// Whether the text stands anywhere on the screen (rows read one after the other).
bool shows(const TextScreen& screen, std::string_view text) {
  // The rows are joined without a separator, so a text that runs from the end of one row into the
  // start of the next is found too. Use row_text where the position matters.
  std::string all;
  for (const Cell& cell : screen.cells) all.push_back(static_cast<char>(cell.character));
  return all.find(text) != std::string::npos;
}

// The usage screen covers columns 5 to 73 of rows 2 to 23. The test compares its text, then the
// cells just outside the box, then the attributes of the prompt, and last that the user's screen
// is back.
TEST_F(StartupTest, WithoutAnOptionShowsTheUsageScreenThenGivesTheScreenBack) {
  write_default_configuration();
  pc_.press(kKeySpace, 5000);
  const TextScreen seen = screen_at_first_key("");

  const std::string blank = framed(std::string(67, ' '));
  // The key is the screen row; rows 12, 13, 14, 17 and 20 are not compared. Each text is 69 bytes
  // long, frame included.
  const std::vector<std::pair<int, std::string>> expected = {
      {2, framed_rule("▀")},
      {3, framed("                      KESTRAN-COMMAND LINE OPTIONS                 ")},
      {4, framed_rule("─")},
      {5, blank},
      {6, framed("  Usage : KESTRAN /? /I /U /N /Q /P /Tnnn /S <enter>" + std::string(15, ' '))},
      {7, blank},
      {8, framed("     /?   : Display HELP documentation.                            ")},
      {9, framed("     /I   : Install KESTRAN into memory, and wait for a call.      ")},
      {10, framed("     /U   : Uninstall KESTRAN from memory.                         ")},
      {11, framed("     /N   : Run KESTRAN in the foreground and wait for a call.     ")},
      {15, framed("            If 0, no PopUp, log still updated. Default 120 seconds.")},
      {16, framed("     /S   : Run SETUP procedure (COM, OPTIONS, DEFAULT...).        ")},
      {18, blank},
      {19, as_drawn(framed("────────────────────┤[PRESS ANY KEY TO CONTINUE]├──────────────────"))},
      {21, framed_rule("─")},
      {22, framed(std::string(53, ' ') + "KESTRAN v1.3  ")},
      {23, framed_rule("▄")},
  };
  for (const auto& [row, text] : expected)
    EXPECT_EQ(row_text(seen, 5, row, 69), text) << "row " << row;
  // Columns 4 and 74 are the neighbours of the box. They must still hold the letters SetUp put
  // there, which shows that the box is neither wider nor shifted.
  for (int row = 2; row <= 23; ++row) {
    EXPECT_EQ(seen.at(4, row), user_screen_.at(4, row))
        << "nothing drawn left of column 5, row " << row;
    EXPECT_EQ(seen.at(74, row), user_screen_.at(74, row))
        << "nothing drawn right of column 73, row " << row;
  }
  EXPECT_EQ(seen.at(5, 1), user_screen_.at(5, 1));
  EXPECT_EQ(seen.at(5, 24), user_screen_.at(5, 24));

  // The blanks of "[" and "]" and the text between them blink; the rest is normal.
  for (int column = 5; column < 74; ++column) {
    // The blinking run is 26 cells, columns 27 to 52: the 25 characters of the prompt and one
    // blank. Column 53 is expected to be normal again.
    const bool blinking = column >= 27 && column <= 52;
    EXPECT_EQ(seen.at(column, 19).attribute, blinking ? kBlinking : kNormal) << "column " << column;
  }

  EXPECT_EQ(program_->ending.status, kExitSuccess);
  EXPECT_EQ(pc_.screen(), user_screen_);
  // The space queued for 5000 ms was taken by the usage screen, so no key is left over for
  // whatever the user runs next.
  EXPECT_EQ(pc_.keys_left(), 0U);
}

// Both keys are queued for the same moment: the first closes the screen, the second is still
// waiting when the program ends.
TEST_F(StartupTest, InformationScreenWaitsForAKeyAndEnds) {
  write_default_configuration();
  pc_.press(kKeyEnter, 1000);
  pc_.press(kKeyEsc, 1000);  // a second key waiting at the end is discarded
  const TextScreen seen = screen_at_first_key("/q");

  EXPECT_EQ(row_text(seen, 5, 1, 69), framed_rule("▀"));
  EXPECT_EQ(row_text(seen, 5, 2, 69),
            framed("                          KESTRAN-INFORMATION                      "));
  EXPECT_EQ(row_text(seen, 5, 4, 69),
            framed("  Revision Number : 1.3                                            "));
  // The figures are this program's.
  EXPECT_EQ(row_text(seen, 5, 10, 69),
            framed("  Hot-Key         : LEFT-CTRL-SHIFT-1.                             "));
  // The size is measured while the test runs, so the pattern asks just for a number without a
  // leading zero. MatchesRegex has to match the whole text, hence the " +" for the padding up to
  // the frame. Reading 67 characters from column 6 leaves the frame out.
  EXPECT_THAT(row_text(seen, 6, 8, 67),
              MatchesRegex("  Memory          : [1-9][0-9]*k in use now \\(measured\\)\\. +"));
  EXPECT_THAT(row_text(seen, 6, 9, 67),
              MatchesRegex("  Disk            : [1-9][0-9]*k for executable\\. +"));
  // Where the files are, and why there.
  EXPECT_THAT(row_text(seen, 6, 14, 67), StartsWith("  Files in        : "));
  EXPECT_THAT(row_text(seen, 5, 14, 69), HasSubstr(directory_.filename().string()));
  // The scratch directory can be written to, so this is the reason the program gives for keeping
  // its files there.
  EXPECT_THAT(row_text(seen, 5, 15, 69), HasSubstr("(the program's directory is writable)"));
  EXPECT_EQ(row_text(seen, 5, 13, 69),
            framed("────────────────────────┤ CUSTOMER SUPPORT ├───────────────────────"));
  // How a printer port is found.
  EXPECT_THAT(row_text(seen, 6, 17, 67),
              StartsWith("  Printer         : an LPTn link or file there, else CUPS"));
  EXPECT_EQ(
      row_text(seen, 5, 20, 69),
      as_drawn(framed("────────────────────┤[PRESS ANY KEY TO CONTINUE]├──────────────────")));
  EXPECT_EQ(row_text(seen, 5, 22, 69), framed(std::string(53, ' ') + "KESTRAN v1.3  "));
  EXPECT_EQ(row_text(seen, 5, 23, 69), framed_rule("▄"));
  // Several rows above were read without their frame or matched in part, so the two frame columns
  // are checked here. 0xDB is the full block of CP437.
  for (int row = 14; row <= 19; ++row) {
    EXPECT_EQ(seen.at(5, row).character, 0xDB);
    EXPECT_EQ(seen.at(73, row).character, 0xDB);
  }
  // Column 27 is the first blinking cell of the prompt and column 53 the first normal one after
  // it, as on the usage screen.
  EXPECT_EQ(seen.at(27, 20).attribute, kBlinking);
  EXPECT_EQ(seen.at(53, 20).attribute, kNormal);

  EXPECT_EQ(program_->files.run.run_mode, RunMode::kModeDone);
  EXPECT_EQ(program_->ending.status, kExitSuccess);
  EXPECT_EQ(pc_.now_ms(), 1000);  // kModeDone ends at once, without the 3-second pause
  EXPECT_EQ(pc_.screen(), user_screen_);
  EXPECT_EQ(pc_.keys_left(), 0U);
}

// What the information screen says of the deliveries (rows 11 and 12), from
// kestran.conf, or from the resident copy where one runs. /Q receives no calls: it
// connects to no broker and listens on no NCID port, whatever kestran.conf asks.
struct DeliveriesCase {
  std::string name;
  std::string kestran_conf;     // none when empty
  std::string resident_status;  // no resident copy when empty
  std::string row_11;           // how row 11 begins
  std::string row_12;           // how row 12 begins; not looked at when empty
  std::size_t reported = 0;
  std::string row_11_without_mqtt = {};  // row 11 in a build without MQTT, where it differs
};

// GoogleTest finds this by argument-dependent lookup and shows the case by its name; without it a
// failure would print the bytes of the struct.
void PrintTo(const DeliveriesCase& c, std::ostream* out) {
  *out << c.name;
}

class InformationScreenTest : public StartupTest,
                              public ::testing::WithParamInterface<DeliveriesCase> {};

// Writes kestran.conf or sets the copy's status just where the case gives one, then reads rows 11
// and 12 without their frame. The matches are on the beginning of the row, so a case can stop
// where the rest depends on the build.
TEST_P(InformationScreenTest, SaysWhereCallsAlsoGo) {
  const DeliveriesCase& c = GetParam();
  write_default_configuration();
  if (!c.kestran_conf.empty()) std::ofstream(directory_ / "kestran.conf") << c.kestran_conf;
  // The resident copy is represented by its status text alone; resident_copy itself is not set.
  if (!c.resident_status.empty()) pc_.resident().status = c.resident_status;
  pc_.press(kKeyEnter, 1000);
  const TextScreen seen = screen_at_first_key("/q");
  // The alternative row applies when two things hold: the build has no MQTT and the case names
  // such a row. Cases that read the same in both builds leave it empty.
  const bool differs_without_mqtt = !mqtt_built_in() && !c.row_11_without_mqtt.empty();
  EXPECT_THAT(row_text(seen, 6, 11, 67),
              StartsWith(differs_without_mqtt ? c.row_11_without_mqtt : c.row_11));
  if (!c.row_12.empty()) {
    EXPECT_THAT(row_text(seen, 6, 12, 67), StartsWith(c.row_12));
  }
  // Problems found in kestran.conf are counted even though the run goes on; the last case has one
  // bad line and expects 1.
  EXPECT_EQ(program_->files.reports.reported(), c.reported);
  // Checked for every case, above all for the one whose kestran.conf sets a listen address: the
  // row shows the address, yet the port is not opened.
  EXPECT_FALSE(program_->calls.deliveries.ncid_server().listening());
}

// In the case with the long status both expected rows are padded to 67 characters, the full length
// read, so for them StartsWith amounts to equality. The last case has a valid command next to an
// unknown key: the hook is on all the same, and the problem is counted.
INSTANTIATE_TEST_SUITE_P(
    Deliveries, InformationScreenTest,
    ::testing::Values(
        DeliveriesCase{"TheHookIsOffWithoutKestranConf", "", "",
                       "  Calls also to   : hook off, NCID off, MQTT off",
                       "                    (kestran.conf: no problems)"},
        // Nobody listens on port 1 of the loopback interface.
        DeliveriesCase{"MqttIsOnWithoutConnecting", "[mqtt]\nbroker = 127.0.0.1:1\n", "",
                       "  Calls also to   : hook off, NCID off, MQTT on ", "", 0,
                       "  Calls also to   : hook off, NCID off, MQTT not built in "},
        DeliveriesCase{"WhereTheResidentCopysCallsGoNow", "", "hook off, MQTT connected",
                       "  Calls also to   : hook off, MQTT connected",
                       "                    (as the resident copy has them now)"},
        // A broker's client id makes the row too long: it goes on below, broken at a
        // blank (each row whole).
        DeliveriesCase{"LongDeliveriesGoOnOnTheRowBelow", "",
                       "hook off, NCID :3333, 2 clients, MQTT connected as upstairs-office",
                       "  Calls also to   : hook off, NCID :3333, 2 clients, MQTT          ",
                       "                    connected as upstairs-office                   "},
        DeliveriesCase{"TheNcidAddressWithoutTakingIt", "[ncid]\nlisten = 127.0.0.1:3333\n", "",
                       "  Calls also to   : hook off, NCID 127.0.0.1:3333, MQTT ", ""},
        DeliveriesCase{"TheHookIsOnAndKestranConfHadProblems",
                       "[hook]\ncommand = /bin/true\ncolour = red\n", "",
                       "  Calls also to   : hook on",
                       "                    (kestran.conf: 1 problem(s) reported)", 1}),
    [](const ::testing::TestParamInfo<DeliveriesCase>& param_info) {
      // The name becomes part of the test's name, so each one must be unique and made of letters,
      // digits or underscores.
      return param_info.param.name;
    });

// No configuration is written here. The first capture gets the message, Enter closes it at 1000,
// the setup screen is captured at 1500, and Esc with "n" leaves it without saving.
TEST_F(StartupTest, WithoutKestranCfgEveryStartAsksForTheParametersOnTheSetupScreen) {
  pc_.press(kKeyEnter, 1000);  // the message
  TextScreen setup;
  capture_at(1500, setup);
  pc_.press(kKeyEsc, 2000);  // the setup screen's save question ...
  pc_.type("n", 2500);       // ... answered no
  const TextScreen seen = screen_at_first_key("/n");

  EXPECT_EQ(row_text(seen, 28, 9, 23), " KESTRAN-STATUS SCREEN ");
  EXPECT_EQ(seen.at(28, 9).attribute, kReverse);
  EXPECT_EQ(row_text(seen, 20, 11, 39), "ENTER THE PARAMETERS ON THE NEXT SCREEN");
  EXPECT_EQ(row_text(seen, 26, 13, 27), " PRESS ANY KEY TO CONTINUE ");
  EXPECT_GE(pc_.bells(), 1);
  // The modem's port was not opened and no kestran.cfg appeared, so neither the monitor nor a save
  // took place behind the setup screen.
  EXPECT_TRUE(shows(setup, " KESTRAN-SETUP SCREEN "));
  // /N is not carried out on this start.
  EXPECT_EQ(program_->files.run.run_mode, RunMode::kModeDone);
  EXPECT_EQ(program_->ending.status, kExitSuccess);
  EXPECT_EQ(pc_.serial().open_count(), 0);
  EXPECT_EQ(pc_.screen(), user_screen_);
  EXPECT_FALSE(fs::exists(directory_ / "kestran.cfg"));
}

TEST_F(StartupTest, AKestranCfgThatIsNotAFileCountsAsMissing) {
  // The name exists but cannot be read as a record, so a check for mere existence would not be
  // enough to pass this test.
  fs::create_directory(directory_ / "kestran.cfg");
  pc_.press(kKeyEnter, 1000);
  pc_.press(kKeyEsc, 2000);
  pc_.type("n", 2500);
  const TextScreen seen = screen_at_first_key("");
  EXPECT_EQ(row_text(seen, 20, 11, 39), "ENTER THE PARAMETERS ON THE NEXT SCREEN");
  EXPECT_EQ(program_->files.run.run_mode, RunMode::kModeDone);
}

// A kestran.cfg shared read-only (an administrator's) is a configuration like any
// other; only saving it is refused, and the setup screen says why.
class ReadOnlyConfigurationTest : public StartupTest {
 protected:
  // This replaces StartupTest::SetUp, so no letters are put on the screen and user_screen_ stays
  // as constructed; the tests of this class do not compare with it. The file has to be written
  // before its permissions are taken away.
  void SetUp() override {
    write_default_configuration();
    fs::permissions(directory_ / "kestran.cfg",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }
};

// The second expectation is the one that tells a read-only file from a missing one: a start
// without a configuration would show that message instead of the wait box.
TEST_F(ReadOnlyConfigurationTest, TheMonitorRunsWithIt) {
  ScriptedModem modem(pc_, ModemBehaviour{});
  TextScreen seen;
  capture_at(kAfterDialogueMs, seen);
  pc_.press(kKeyEsc, kAfterDialogueMs + 200);
  run("/n");
  EXPECT_EQ(row_text(seen, 24, 9, 31), " KESTRAN-Waiting for a Call... ");
  EXPECT_FALSE(shows(seen, "ENTER THE PARAMETERS ON THE NEXT SCREEN"));
  EXPECT_EQ(program_->ending.status, kExitSuccess);
}

// F2 at 1000 tries to save, and the refusal is captured at 1500 while its message is still up.
// Enter at 2000 closes the message, then Esc and "n" leave the setup screen.
TEST_F(ReadOnlyConfigurationTest, TheSetupScreenSaysOnF2ThatItCannotBeSaved) {
  TextScreen refused;
  capture_at(1500, refused);
  pc_.press(kKeyF2, 1000);
  pc_.press(kKeyEnter, 2000);  // the message
  pc_.press(kKeyEsc, 2500);    // leaving, without saving
  pc_.type("n", 3000);
  run("/s");
  EXPECT_TRUE(shows(refused, "KESTRAN.CFG NOT SAVED: PERMISSION DENIED"));
  EXPECT_EQ(program_->files.run.run_mode, RunMode::kModeDone);
  // The owner's write bit must still be clear: the program may not make the file writable to get
  // its save through.
  EXPECT_EQ(fs::status(directory_ / "kestran.cfg").permissions() & fs::perms::owner_write,
            fs::perms::none);
}

// The times follow the order of the options: the setup screen is up at 500 and left by 1500, the
// information screen is up at 2500 and closed at 3000. The 30 of /t30, read before /s, has to
// survive the setup screen.
TEST_F(StartupTest, SetupOptionRunsTheSetupScreenThenTheRestOfTheCommandLine) {
  write_default_configuration();
  TextScreen setup;
  capture_at(500, setup);
  pc_.press(kKeyEsc, 1000);
  pc_.type("n", 1500);
  TextScreen information;
  capture_at(2500, information);
  pc_.press(kKeyEnter, 3000);  // ends the information screen of /q
  run("/t30 /s /q");

  EXPECT_TRUE(shows(setup, " KESTRAN-SETUP SCREEN "));
  EXPECT_TRUE(shows(information, "KESTRAN-INFORMATION"));
  EXPECT_EQ(program_->files.run.popup_seconds, 30);
  EXPECT_EQ(program_->files.run.run_mode, RunMode::kModeDone);
  EXPECT_EQ(program_->ending.status, kExitSuccess);
  EXPECT_EQ(pc_.screen(), user_screen_);
}

// The wait box is captured when the dialogue is over, before the first key. F5 comes 100 ms later
// and Esc another 100 ms after that.
TEST_F(StartupTest, ForegroundMonitorWaitsForACallUntilEsc) {
  write_default_configuration();
  ScriptedModem modem(pc_, ModemBehaviour{});
  TextScreen seen;
  capture_at(kAfterDialogueMs, seen);
  pc_.press(kKeyF5, kAfterDialogueMs + 100);  // keys other than ESC do nothing
  pc_.press(kKeyEsc, kAfterDialogueMs + 200);
  run("/n");

  EXPECT_EQ(row_text(seen, 24, 9, 31), " KESTRAN-Waiting for a Call... ");
  EXPECT_EQ(seen.at(24, 9).attribute, kReverse);
  EXPECT_EQ(row_text(seen, 23, 11, 33), "F1 - View Calls   F2 - Phone Book");
  EXPECT_EQ(seen.at(23, 11).attribute, kNormal);
  EXPECT_EQ(row_text(seen, 33, 13, 12), " ESC - Exit ");
  // One cell of the box's frame, the CP437 full block, left of the title.
  EXPECT_EQ(seen.at(17, 9).character, 0xDB);

  EXPECT_EQ(program_->ending.status, kExitSuccess);
  EXPECT_FALSE(pc_.serial().is_open());
  EXPECT_EQ(pc_.screen(), user_screen_);  // after ESC, when no call came: the screen from before
  // Esc was pressed at kAfterDialogueMs + 200, so the monitor has less than 200 ms to give the
  // port and the screen back.
  EXPECT_LT(pc_.now_ms(), kAfterDialogueMs + 400);
}

TEST_F(StartupTest, ForegroundMonitorSaysWhenTheModemIsNotLocked) {
  write_default_configuration();
  ScriptedModem modem(pc_, ModemBehaviour{});
  // The port opens in spite of the warning, and the monitor runs; the wait box shows the warning
  // on a row of its own.
  pc_.serial().warn_on_open({"/dev/ttyUSB0", "not locked: no lock file can be made in /var/lock"});
  TextScreen seen;
  capture_at(kAfterDialogueMs, seen);
  pc_.press(kKeyEsc, kAfterDialogueMs + 100);
  run("/n");

  EXPECT_EQ(row_text(seen, 24, 9, 31), " KESTRAN-Waiting for a Call... ");
  EXPECT_EQ(row_text(seen, 27, 12, 24), "NOT LOCKED: /dev/ttyUSB0");
}

// The screen goes back as it was; what failed is left for standard error.
TEST_F(StartupTest, ForegroundMonitorEndsWithTheFailureForStandardErrorWhenTheModemDoesNotAnswer) {
  write_default_configuration();
  ScriptedModem modem(pc_, ModemBehaviour{.silent = true});
  run("/n");
  EXPECT_EQ(program_->ending.status, kExitFailure);
  EXPECT_FALSE(pc_.serial().is_open());
  EXPECT_EQ(pc_.screen(), user_screen_);
  EXPECT_EQ(pc_.keys_left(), 0U);
  const std::string& message = program_->ending.message;
  // rfind with position 0 can match at the very beginning alone, so this is a test for a prefix.
  // The words after it hold the device and the reply and are looked for separately.
  EXPECT_EQ(message.rfind("kestran: MODEM INITIALIZATION FAILED!!! The modem on COM1 (", 0), 0U)
      << message;
  EXPECT_NE(message.find("(no reply)."), std::string::npos) << message;
  EXPECT_NE(message.find("(kestran /S)"), std::string::npos) << message;
}

// A key pressed in the dialogue stops it, as its box invites: the words say so,
// and do not send the user to check a modem that may be well.
TEST_F(StartupTest, AKeyDuringTheModemDialogueIsToldAsTheUsersStop) {
  // Both modes run the same dialogue and must give the same words. The PC is shared by the two
  // rounds, so the second one starts at the virtual time the first one ended.
  for (const char* option : {"/n", "/i"}) {
    SCOPED_TRACE(option);
    write_default_configuration();
    ScriptedModem modem(pc_, ModemBehaviour{.latency_ms = 100});
    // The key is set relative to the present time; a fixed 700 would already be past in the second
    // round. With 100 ms for each reply the dialogue is still going on when the key comes.
    pc_.press(kKeyEsc, pc_.now_ms() + 700);
    run(option);
    EXPECT_EQ(program_->ending.status, kExitFailure);
    EXPECT_EQ(program_->ending.message,
              "kestran: the modem's initialisation on COM1 was stopped by a key pressed during "
              "it; start KESTRAN again and let it finish.");
  }
}

TEST_F(StartupTest, ForegroundMonitorEndsWithThePortAndItsReasonWhenThePortWillNotOpen) {
  write_default_configuration();
  pc_.serial().fail_open(PlatformError{"/dev/ttyS0",
                                       "permission denied (add your user to the "
                                       "dialout group, then log in again)"});
  pc_.press(kKeyEnter, 1000);
  run("/n");
  EXPECT_EQ(program_->ending.status, kExitFailure);
  EXPECT_EQ(pc_.screen(), user_screen_);
  const std::string& message = program_->ending.message;
  // The first line of the message is the port with the reason the system gave, ended by a newline.
  // The second line tells which device COM1 stands for.
  EXPECT_EQ(message.rfind("kestran: the modem's port COM1 cannot be opened: /dev/ttyS0: permission "
                          "denied (add your user to the dialout group, then log in again)\n",
                          0),
            0U)
      << message;
  EXPECT_NE(message.find("kestran: COM1 is /dev/ttyS0; for a modem elsewhere"), std::string::npos)
      << message;
}

TEST_F(StartupTest, ForegroundMonitorRemovesAResidentCopyFirst) {
  write_default_configuration();
  pc_.resident().resident_copy = true;
  ScriptedModem modem(pc_, ModemBehaviour{});
  pc_.press(kKeyEsc, kAfterDialogueMs);
  run("/n");
  EXPECT_EQ(pc_.resident().removals, 1);
  EXPECT_FALSE(pc_.resident().resident_copy);
  // This has to be an ASSERT: front() of an empty list is undefined, so the test must stop here if
  // the modem was sent nothing.
  ASSERT_FALSE(modem.commands().empty());
  EXPECT_EQ(modem.commands().front().line, "AT Z");
}

// The modem fails at 120000 ms, the loss is captured at 121000, and the wait box is expected back
// by 360000, with Esc 100 ms later. The long gap leaves room for the probe and a whole second
// dialogue.
TEST_F(StartupTest, ForegroundMonitorWaitsForAVanishedModemAndInitialisesItAgain) {
  write_default_configuration();
  ScriptedModem modem(pc_, ModemBehaviour{});
  const std::int64_t unplugged_at = kAfterDialogueMs;
  auto unplugged = std::make_shared<bool>(false);
  // An input source serves as a timer here: it asks to be polled at the moment of unplugging,
  // makes the port fail once, and then has nothing more to do.
  pc_.add_input_source([this, unplugged_at, unplugged]() -> std::optional<std::int64_t> {
    if (*unplugged) return std::nullopt;
    if (pc_.now_ms() < unplugged_at) return unplugged_at;
    pc_.serial().fail_while_open({"/dev/ttyUSB0", "Input/output error"});
    *unplugged = true;
    return std::nullopt;
  });
  TextScreen lost;
  capture_at(unplugged_at + 1000, lost);
  TextScreen back;
  capture_at(3 * kAfterDialogueMs, back);
  pc_.press(kKeyEsc, 3 * kAfterDialogueMs + 100);
  run("/n");

  EXPECT_EQ(row_text(lost, 21, 11, 37), "MODEM LOST - WAITING FOR IT TO RETURN");
  EXPECT_EQ(row_text(lost, 23, 12, 32), "/dev/ttyUSB0: Input/output error");
  EXPECT_EQ(row_text(lost, 33, 13, 12), " ESC - Exit ");
  EXPECT_EQ(row_text(back, 24, 9, 31), " KESTRAN-Waiting for a Call... ");
  // Opened for the first dialogue, by the probe, and for the second dialogue.
  EXPECT_EQ(pc_.serial().open_count(), 3);
  EXPECT_EQ(program_->ending.status, kExitSuccess);
}

// A modem that comes back but never answers keeps its initialisation going for
// seconds; SIGTERM then gives the dialogue up at once and ends the monitor.
TEST_F(StartupTest, SigtermDuringTheReturningModemsSilentInitialisationEndsTheMonitorAtOnce) {
  write_default_configuration();
  ScriptedModem modem(pc_, ModemBehaviour{});
  std::optional<std::int64_t> stopped_at;
  TextScreen during;
  // The returning modem says nothing; SIGTERM comes once it was sent the reset.
  const auto silent_modem = [&](const std::string& line) {
    // Just the first command after the return counts; later ones must not move stopped_at or raise
    // a second signal.
    if (stopped_at) return;
    EXPECT_EQ(line, "AT Z");
    stopped_at = pc_.now_ms();
    during = pc_.screen();
    ::raise(SIGTERM);  // taken by the monitor's signal descriptor
  };
  const std::int64_t unplugged_at = kAfterDialogueMs;
  auto unplugged = std::make_shared<bool>(false);
  pc_.add_input_source([&, unplugged_at, unplugged]() -> std::optional<std::int64_t> {
    if (*unplugged) return std::nullopt;
    if (pc_.now_ms() < unplugged_at) return unplugged_at;
    pc_.serial().fail_while_open({"/dev/ttyUSB0", "Input/output error"});
    // Set together with the failure, so the first dialogue still gets its replies from the
    // scripted modem and the silence begins with the second.
    pc_.serial().on_command(silent_modem);
    *unplugged = true;
    return std::nullopt;
  });
  pc_.press(kKeyEsc, 10 * kAfterDialogueMs);  // were the stop not seen, the monitor ends here
  run("/n");

  // Without this the later use of *stopped_at would be undefined if the returning modem had never
  // been sent a command.
  ASSERT_TRUE(stopped_at.has_value());
  EXPECT_EQ(row_text(during, 30, 10, 18), "INITIALIZING MODEM");
  EXPECT_EQ(program_->ending.signal, SIGTERM);
  // Measured on the virtual clock from the moment of the signal: the dialogue may not wait out its
  // reply timeout first.
  EXPECT_LT(pc_.now_ms() - *stopped_at, 100);
  EXPECT_FALSE(pc_.serial().is_open());
  EXPECT_EQ(pc_.screen(), user_screen_);
}

TEST_F(StartupTest, InstallInitialisesTheModemThenSaysStayingResidentIsNotAvailable) {
  write_default_configuration();
  ScriptedModem modem(pc_, ModemBehaviour{});
  pc_.press(kKeyEnter, kAfterDialogueMs);
  TextScreen seen;
  // One millisecond before Enter closes the message, so the box is on the screen whenever the
  // dialogue finished before that.
  capture_at(kAfterDialogueMs - 1, seen);
  run("/i");
  EXPECT_EQ(row_text(seen, 24, 11, 30), "OPTION /I IS NOT AVAILABLE YET");
  EXPECT_EQ(program_->ending.status, kExitUnavailable);
  EXPECT_FALSE(pc_.serial().is_open());
  EXPECT_EQ(pc_.screen(), user_screen_);
}

TEST_F(StartupTest, InstallReportsAFailedModemInitialisation) {
  write_default_configuration();
  // The modem answers, but refuses the caller-ID command with ERROR. The failure is shown in a box
  // that waits for a key, and the modem's last reply is quoted in the message for standard error.
  ScriptedModem modem(pc_, ModemBehaviour{.callerid_replies = {"ERROR"}});
  pc_.press(kKeyEnter, kAfterDialogueMs);
  TextScreen seen;
  capture_at(kAfterDialogueMs - 1, seen);
  run("/i");
  EXPECT_EQ(row_text(seen, 24, 11, 30), "MODEM INITIALIZATION FAILED!!!");
  EXPECT_EQ(row_text(seen, 26, 13, 27), " PRESS ANY KEY TO CONTINUE ");
  EXPECT_EQ(program_->ending.status, kExitFailure);
  EXPECT_FALSE(pc_.serial().is_open());
  EXPECT_NE(program_->ending.message.find("(its last reply: \"ERROR\")."), std::string::npos)
      << program_->ending.message;
}

TEST_F(StartupTest, UninstallWithoutAResidentCopySaysSoAndPausesThreeSeconds) {
  write_default_configuration();
  TextScreen seen;
  capture_at(1000, seen);
  run("/u");
  EXPECT_EQ(row_text(seen, 24, 11, 30), "PROGRAM NOT FOUND IN MEMORY!!!");
  EXPECT_EQ(row_text(seen, 20, 13, 38), " PRESS ANY KEY, OR WAIT UNTIL TIMEOUT ");
  // No key is queued, so the whole closing pause passes on the virtual clock. The run mode stays
  // kModeUninstall; kModeDone would end without a pause.
  EXPECT_EQ(pc_.now_ms(), 3000);
  EXPECT_EQ(program_->files.run.run_mode, RunMode::kModeUninstall);
  EXPECT_EQ(pc_.screen(), user_screen_);
}

TEST_F(StartupTest, AKeyDuringTheClosingPauseEndsItAndIsDiscarded) {
  write_default_configuration();
  pc_.press(kKeySpace, 1200);
  run("/u");
  // The clock stops at the key's own time, well short of the 3000 ms of the full pause.
  EXPECT_EQ(pc_.now_ms(), 1200);
  EXPECT_EQ(pc_.keys_left(), 0U);
}

// The options are carried out from left to right. With the copy gone after /u, /i finds none
// resident and goes on to the modem instead of saying that it is already installed.
TEST_F(StartupTest, UninstallThenInstallRemovesTheCopyAndInstallsAnew) {
  write_default_configuration();
  pc_.resident().resident_copy = true;
  ScriptedModem modem(pc_, ModemBehaviour{});
  pc_.press(kKeyEnter, kAfterDialogueMs);
  run("/u /i");
  EXPECT_EQ(pc_.resident().removals, 1);
  EXPECT_EQ(program_->files.run.run_mode, RunMode::kModeInstall);
  EXPECT_FALSE(modem.commands().empty());  // the new copy's modem initialisation ran
}

// What /U says of a copy that is resident, removable or busy.
TEST_F(StartupTest, UninstallOfAResidentCopySaysWhetherItWasRemoved) {
  struct Case {
    bool removable;
    std::string_view text;
    bool still_resident;
  };
  // Both cases share one simulated PC, so the resident state and the count of removals are set
  // afresh each time, and the capture is timed from the present moment.
  for (const Case& c : {Case{true, "PROGRAM UNINSTALLED FROM MEMORY", false},
                        Case{false, "PROGRAM CANNOT BE REMOVED FROM MEMORY!!!", true}}) {
    SCOPED_TRACE(c.text);
    write_default_configuration();
    pc_.resident().resident_copy = true;
    pc_.resident().removable = c.removable;
    pc_.resident().removals = 0;
    TextScreen seen;
    capture_at(pc_.now_ms() + 1000, seen);
    run("/u");
    // The two messages differ in length, so the whole of row 11 is searched instead of a fixed
    // column.
    EXPECT_NE(row_text(seen, 0, 11, kScreenColumns).find(c.text), std::string::npos)
        << row_text(seen, 0, 11, kScreenColumns);
    // The count is of attempts: it is 1 for the copy that refused as well, and resident_copy tells
    // the outcome.
    EXPECT_EQ(pc_.resident().removals, 1);
    EXPECT_EQ(pc_.resident().resident_copy, c.still_resident);
    EXPECT_EQ(program_->files.run.run_mode, RunMode::kModeUninstall);
  }
}

// Without a terminal the messages go to the messages stream, and nobody waits for a
// box that no one sees.
TEST_F(StartupTest, WithoutATerminalUninstallSaysItsMessageAtOnce) {
  write_default_configuration();
  std::ostringstream messages;
  run("/u", &messages);
  EXPECT_EQ(messages.str(), "kestran: PROGRAM NOT FOUND IN MEMORY!!!\n");
  // The clock has not moved at all: neither the closing pause nor a wait for a key took place.
  EXPECT_EQ(pc_.now_ms(), 0);
  EXPECT_EQ(program_->ending.status, kExitSuccess);
}

// The setup screen would wait for keys that never come.
TEST_F(StartupTest, WithoutATerminalAMissingConfigurationEndsWithTheReason) {
  std::ostringstream messages;
  run("/i", &messages);
  EXPECT_NE(messages.str().find("kestran.cfg cannot be opened"), std::string::npos)
      << messages.str();
  // The message also names the way out, since the setup screen can be used from a terminal.
  EXPECT_NE(messages.str().find("run kestran /S in a terminal"), std::string::npos);
  EXPECT_EQ(program_->ending.status, kExitFailure);
  EXPECT_EQ(pc_.serial().open_count(), 0);
}

TEST_F(StartupTest, InstallWithACopyResidentSaysItIsAlreadyInstalled) {
  write_default_configuration();
  pc_.resident().resident_copy = true;
  TextScreen seen;
  // The message must be up within the first millisecond; no modem dialogue comes before it, as the
  // open count of 0 confirms.
  capture_at(1, seen);
  run("/i");
  EXPECT_EQ(row_text(seen, 20, 11, 38), "PROGRAM ALREADY INSTALLED IN MEMORY!!!");
  EXPECT_EQ(program_->files.run.run_mode, RunMode::kModeAlreadyResident);
  EXPECT_EQ(pc_.serial().open_count(), 0);
}

// Esc means two things here: the one at +1000 ms leaves the viewer, the one at +3000 ms ends the
// monitor. The capture at +2000 lies between them and shows that the wait box was drawn again.
TEST_F(StartupTest, F1InTheWaitBoxShowsTheCallLogThenTheWaitBoxAgain) {
  write_default_configuration();
  std::ofstream(directory_ / "CALLER.LOG", std::ios::binary)
      << "03/21/95    02:30pm     847-555-0001     JOHN Q PUBLIC\r\n";
  ScriptedModem modem(pc_, ModemBehaviour{});
  pc_.press(kKeyF1, kAfterDialogueMs);
  TextScreen viewer;
  capture_at(kAfterDialogueMs + 500, viewer);
  pc_.press(kKeyEsc, kAfterDialogueMs + 1000);  // leaves the viewer
  TextScreen after;
  capture_at(kAfterDialogueMs + 2000, after);
  pc_.press(kKeyEsc, kAfterDialogueMs + 3000);  // ends the monitor
  run("/n");

  EXPECT_TRUE(shows(viewer, " KESTRAN-PHONE LOG "));
  EXPECT_TRUE(shows(viewer, "847-555-0001     JOHN Q PUBLIC"));
  EXPECT_EQ(row_text(after, 24, 9, 31), " KESTRAN-Waiting for a Call... ");
  // The flag has to be cleared when the viewer closes.
  EXPECT_FALSE(ReceiverSeam::data(program_->calls.receiver).popup_active);
  EXPECT_EQ(pc_.screen(), user_screen_);
}

// The same timetable as for F1, with the phone book in place of the call log.
TEST_F(StartupTest, F2InTheWaitBoxOpensThePhoneBookThenTheWaitBoxAgain) {
  write_default_configuration();
  ScriptedModem modem(pc_, ModemBehaviour{});
  pc_.press(kKeyF2, kAfterDialogueMs);
  TextScreen editor;
  capture_at(kAfterDialogueMs + 500, editor);
  pc_.press(kKeyEsc, kAfterDialogueMs + 1000);
  TextScreen after;
  capture_at(kAfterDialogueMs + 2000, after);
  pc_.press(kKeyEsc, kAfterDialogueMs + 3000);
  run("/n");

  EXPECT_TRUE(shows(editor, "KESTRAN-PHONE BOOK"));
  EXPECT_EQ(row_text(after, 24, 9, 31), " KESTRAN-Waiting for a Call... ");
  EXPECT_TRUE(fs::exists(directory_ / "names.dat"));  // opening creates an empty book
}

TEST_F(StartupTest, ManualOptionShowsTheManualAndEnds) {
  write_default_configuration();
  std::ofstream(directory_ / "manual.doc", std::ios::binary)
      << "KESTRAN MANUAL FIRST LINE\r\nsecond\r\n";
  TextScreen manual;
  capture_at(500, manual);
  pc_.press(kKeyEsc, 1000);
  run("/? /q");
  // The text comes from the manual.doc written above, so the file in the program's directory is
  // the one shown.
  EXPECT_TRUE(shows(manual, "KESTRAN MANUAL FIRST LINE"));
  EXPECT_EQ(program_->ending.status, kExitSuccess);
  EXPECT_NE(program_->files.run.run_mode, RunMode::kModeDone);  // /q after /? is not read
  EXPECT_EQ(pc_.screen(), user_screen_);
}

// As with /?, the option ends the command line: the /q after it is not carried out, so the run
// mode is not kModeDone.
TEST_F(StartupTest, PhoneBookOptionEditsTheBookAndEnds) {
  write_default_configuration();
  pc_.press(kKeyEsc, 1000);
  run("/p /q");
  EXPECT_TRUE(fs::exists(directory_ / "names.dat"));
  EXPECT_EQ(program_->ending.status, kExitSuccess);
  EXPECT_NE(program_->files.run.run_mode, RunMode::kModeDone);
  EXPECT_EQ(pc_.screen(), user_screen_);
}

// What a resident copy answers /Q with: its deliveries, and its blocked calls once
// there are any.
TEST_F(StartupTest, TheCopysStatusCountsTheBlockedCallsOnceThereAreAny) {
  write_default_configuration();
  // The status is asked for without a run, so the Program is built here. At first the count is
  // absent altogether, not shown as 0.
  program_ = std::make_unique<Program>(pc_.platform(), directory_.string());
  EXPECT_EQ(delivery_status(program_->calls.receiver).find("Blocked"), std::string::npos);
  ReceiverSeam::data(program_->calls.receiver).blocked_calls = 3;
  EXPECT_THAT(delivery_status(program_->calls.receiver), ::testing::EndsWith(", Blocked calls: 3"));
}

TEST_F(StartupTest, HotKeyPopupRefusesWhileTheReceiverHandlesACall) {
  write_default_configuration();
  program_ = std::make_unique<Program>(pc_.platform(), directory_.string());
  // Set through the seam, since no call is simulated. The popup then has to return without drawing
  // and without a beep, unlike the two refusals below.
  ReceiverSeam::data(program_->calls.receiver).receiver_busy = true;
  open_hotkey_popup();
  EXPECT_EQ(pc_.screen(), user_screen_);
  EXPECT_EQ(pc_.bells(), 0);
}

TEST_F(StartupTest, HotKeyPopupOutsideATextModeOnlyBeeps) {
  write_default_configuration();
  program_ = std::make_unique<Program>(pc_.platform(), directory_.string());
  pc_.set_video_mode(kVideoModeTooSmall);
  open_hotkey_popup();
  EXPECT_EQ(pc_.screen(), user_screen_);
  EXPECT_EQ(pc_.bells(), 1);
  // A refused popup must not leave the flag set.
  EXPECT_FALSE(ReceiverSeam::data(program_->calls.receiver).popup_active);
}

// The call log needs 24 rows; a shorter display gets the beep, as outside a text mode.
TEST_F(StartupTest, HotKeyPopupOnFewerThanTwentyFourRowsOnlyBeeps) {
  write_default_configuration();
  program_ = std::make_unique<Program>(pc_.platform(), directory_.string());
  // 23 is one row short of what the call log needs, the largest height that is still refused.
  pc_.set_display_rows(23);
  open_hotkey_popup();
  EXPECT_EQ(pc_.screen(), user_screen_);
  EXPECT_EQ(pc_.bells(), 1);
}

struct CountdownCase {
  const char* command_line;
  // Sixteen bits wide with a sign, so 32767 is the largest countdown a case can expect.
  std::int16_t popup_seconds;
};

void PrintTo(const CountdownCase& c, std::ostream* out) {
  *out << '"' << c.command_line << '"';
}

class CountdownTest : public StartupTest, public ::testing::WithParamInterface<CountdownCase> {};

TEST_P(CountdownTest, TheTOptionSetsOrKeepsIt) {
  write_default_configuration();
  // Each command line contains a Q option, whose information screen waits for a key; this one is
  // ready from the start.
  pc_.press(kKeyEnter, 0);
  run(GetParam().command_line);
  EXPECT_EQ(program_->files.run.popup_seconds, GetParam().popup_seconds);
  EXPECT_EQ(program_->files.run.run_mode, RunMode::kModeDone);
}

// 99999 and 40000 lie above 32767, the most sixteen bits hold, and leave the default of 120. /t
// without a number gives 0, and -5 is kept as it is. The last two cases show that capitals, a
// comma and a missing blank are accepted, and that a /t after /q still counts.
INSTANTIATE_TEST_SUITE_P(Values, CountdownTest,
                         ::testing::Values(CountdownCase{"/q", 120}, CountdownCase{"/t45 /q", 45},
                                           CountdownCase{"/t /q", 0},
                                           CountdownCase{"/t99999 /q", 120},
                                           CountdownCase{"/t40000 /q", 120},
                                           CountdownCase{"/t-5 /q", -5},
                                           CountdownCase{"/T10,Q", 10}, CountdownCase{"/q/t7", 7}),
                         [](const ::testing::TestParamInfo<CountdownCase>& param_info) {
                           // The command lines contain slashes and blanks, which a test's name may
                           // not, so they are converted first.
                           return test_name(param_info.param.command_line);
                         });

}  // namespace
}  // namespace kestran
