// The configuration record and kestran.cfg: the defaults byte for byte, what a file
// of any length does to the record, saving without losing bytes, the derived
// serial values and attributes, and what a damaged file or a failed save gives.
// Every test works in a directory of its own.
#include "config/configuration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/screen.h"
#include "tests/support/test_directory.h"
#include "tests/support/test_names.h"

namespace kestran {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Comparing raw bytes covers the reserved area and the filler too, which a comparison of named
// fields could miss. The result is a copy and does not follow later changes to the record.
Bytes bytes_of(const ConfigRecord& record) {
  const auto* begin = reinterpret_cast<const std::uint8_t*>(&record);
  return {begin, begin + sizeof record};
}

// Only the characters are copied, without a terminator or a check of the size. Callers must keep
// offset plus length inside the buffer and have a zero behind the text where one is needed.
void put_at(Bytes& bytes, std::size_t offset, std::string_view text) {
  std::memcpy(bytes.data() + offset, text.data(), text.size());
}

// The default record built from the field table alone, independently of the code.
Bytes expected_default_bytes() {
  // The zero fill supplies the terminators, the unused tail of each text and every setting whose
  // default is zero.
  Bytes bytes(kConfigRecordSize, 0);
  put_at(bytes, 0, "AT");
  put_at(bytes, 8, "Z");
  put_at(bytes, 16, "OK");
  put_at(bytes, 24, "ERROR");
  put_at(bytes, 32, "1");
  put_at(bytes, 34, "4");
  bytes[36] = 1;  // baud_index, little-endian
  bytes[37] = 0;
  put_at(bytes, 38, "7");
  put_at(bytes, 40, "EVEN");
  put_at(bytes, 48, "1");
  put_at(bytes, 51, "#cid=1");
  put_at(bytes, 63, "#cid=2");
  put_at(bytes, 75, "#cid=0");
  put_at(bytes, 87, "CALLER.LOG");
  put_at(bytes, 101, "0");
  put_at(bytes, 121, "0");
  put_at(bytes, 141, "NMBR =");
  put_at(bytes, 161, "0");
  put_at(bytes, 181, "MESG =");
  put_at(bytes, 201, "Supra");
  // These two texts are the code's own constants, so only their places in the record are checked
  // independently here, not their wording.
  put_at(bytes, 243, kDefaultReportHeader);
  put_at(bytes, 313, kDefaultReportFooter);
  // Background 0x10 and foreground 0x07 are stored apart and combined only when the attributes are
  // derived.
  bytes[612] = 0x10;
  bytes[613] = 0x07;
  return bytes;
}

class ConfigurationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The names of parameterised tests contain slashes, which would turn the single directory name
    // into nested paths.
    std::replace(name.begin(), name.end(), '/', '-');
    directory_ =
        fs::temp_directory_path() / ("kestran-config-" + std::to_string(::getpid()) + "-" + name);
    // A directory left by an earlier run with the same process id would bring its old kestran.cfg
    // into this test.
    fs::remove_all(directory_);
    fs::create_directories(directory_);
    config_path_ = directory_ / "kestran.cfg";
    config_.set_paths(directory_.string(), config_path_.string());
  }
  void TearDown() override {
    std::error_code ignored;
    // One test takes away the owner's write permission, and without giving it back the directory
    // could not be emptied. Errors are ignored because another test has already deleted the
    // directory.
    fs::permissions(directory_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(directory_, ignored);
  }

  void write_file(const Bytes& bytes) const {
    std::ofstream file(config_path_, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  void write_record(const ConfigRecord& record) const { write_file(bytes_of(record)); }
  Bytes read_file() const {
    std::ifstream file(config_path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }
  // The video mode is read from the fixture at the time of the call, so a test that needs another
  // mode must set it first.
  void load() { attributes_ = config_.load_configuration(video_mode_); }

  fs::path directory_;
  fs::path config_path_;
  int video_mode_ = kVideoModeText80Colour;
  Attributes attributes_;
  Configuration config_;
};

// --- defaults ----------------------------------------------------------------

TEST_F(ConfigurationTest, DefaultRecordHoldsEveryDefaultWithZerosAfterEachText) {
  EXPECT_EQ(bytes_of(default_config_record()), expected_default_bytes());
}

TEST_F(ConfigurationTest, WithoutAFileTheDefaultsAndTheirDerivedValuesStand) {
  load();
  EXPECT_EQ(bytes_of(config_.record), expected_default_bytes());
  EXPECT_EQ(config_.port_number, 1);
  // The address is the port's base plus 2: COM1 at 0x3F8 gives 0x3FA, just as 0x3E8 in the port
  // table goes with 0x3EA.
  EXPECT_EQ(config_.uart_address, 0x3FA);
  EXPECT_EQ(config_.irq_number, 4);
  // The divisor is 115200 divided by the rate, so the default 19200 gives 6.
  EXPECT_EQ(config_.baud_divisor(), 6);
  EXPECT_EQ(config_.callerid_command(), "#cid=1");
  EXPECT_EQ(config_.log_file_path, directory_.string() + "/CALLER.LOG");
  // Normal is background plus foreground, 0x10 | 0x07 = 0x17. Reverse swaps the two halves to
  // 0x71, and bright adds the intensity bit 0x08 to give 0x1F.
  EXPECT_EQ(attributes_.normal, 0x17);
  EXPECT_EQ(attributes_.reverse, 0x71);
  EXPECT_EQ(attributes_.bright, 0x1F);
  EXPECT_FALSE(fs::exists(config_path_)) << "loading never creates the file";
}

// Loading the defaults writes each text and its zero and nothing else: the bytes
// behind the terminators and the reserved bytes keep what the record held.
TEST_F(ConfigurationTest, DefaultsLeaveBytesAfterEachTerminatorAndReservedBytesAlone) {
  // 0xAA is neither zero nor part of a default, so any byte the load writes can be told from one
  // it leaves alone.
  std::memset(&config_.record, 0xAA, sizeof config_.record);
  load();
  const Bytes bytes = bytes_of(config_.record);
  const Bytes defaults = expected_default_bytes();

  // The explicit length 11 makes the comparison include the terminator, which an ordinary string
  // constructor would stop at.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[87]), 11),
            std::string("CALLER.LOG\0", 11));
  // The text and its zero fill bytes 87 to 97, so 98 is the first byte the load must not touch.
  // Byte 100 is the last of this 14-byte field.
  EXPECT_EQ(bytes[98], 0xAA);
  EXPECT_EQ(bytes[100], 0xAA);
  EXPECT_EQ(bytes[141 + 6], 0);
  EXPECT_EQ(bytes[141 + 7], 0xAA);
  EXPECT_EQ(bytes[36], 1);
  EXPECT_EQ(bytes[37], 0);
  for (std::size_t offset = 384; offset < 612; ++offset) {
    ASSERT_EQ(bytes[offset], 0xAA) << offset;
  }
  EXPECT_EQ(bytes[615], 0xAA) << "the filler is reserved too";
  // These settings are numbers, not texts, and have no terminator rule. Three of them default to
  // zero, and that zero must really be written over the 0xAA.
  for (std::size_t offset : {241u, 242u, 612u, 613u, 614u}) {
    EXPECT_EQ(bytes[offset], defaults[offset]) << offset;
  }
}

// --- the file over the record ------------------------------------------------

TEST_F(ConfigurationTest, AShortFileOverlaysOnlyTheFieldsItHolds) {
  // 87 bytes: every field up to callerid_off_command, all of them changed.
  Bytes file(87, 0);
  put_at(file, 0, "AT&F");
  put_at(file, 8, "Z0");
  put_at(file, 16, "OK!");
  put_at(file, 24, "NO");
  put_at(file, 32, "2");
  put_at(file, 34, "3");
  // Index 4 is the entry with divisor 48, that is 115200 / 48 = 2400 baud, which the check after
  // the load relies on.
  file[36] = 4;
  put_at(file, 38, "8");
  put_at(file, 40, "NONE");
  put_at(file, 48, "2");
  put_at(file, 51, "%CCID=1");
  put_at(file, 63, "%CCID=2");
  put_at(file, 75, "%CCID=0");
  write_file(file);

  load();
  const Bytes bytes = bytes_of(config_.record);
  const Bytes defaults = expected_default_bytes();
  // The zeros between the texts belong to the file too and must replace the default bytes, not
  // only the characters.
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 87), file);
  // The first byte the file lacks is 87, where the log file name starts, so the default name and
  // all that follows it must remain.
  EXPECT_EQ(Bytes(bytes.begin() + 87, bytes.end()), Bytes(defaults.begin() + 87, defaults.end()));
  EXPECT_EQ(config_.uart_address, 0x2FA);
  EXPECT_EQ(config_.irq_number, 3);
  EXPECT_EQ(config_.baud_divisor(), 48);
  EXPECT_EQ(config_.callerid_command(), "%CCID=1");
  EXPECT_EQ(config_.log_file_path, directory_.string() + "/CALLER.LOG");
}

TEST_F(ConfigurationTest, OnlyTheFirstRecordOfALongerFileIsRead) {
  ConfigRecord record = default_config_record();
  std::strcpy(record.log_file_name, "CALLS.TXT");
  const Bytes first = bytes_of(record);
  // The 84 bytes from 616 to 699 stay 'x', so reading too much would show up as damage behind the
  // record.
  Bytes file(700, 'x');
  std::copy(first.begin(), first.end(), file.begin());
  write_file(file);

  load();
  EXPECT_EQ(bytes_of(config_.record), bytes_of(record));
  EXPECT_EQ(config_.log_file_path, directory_.string() + "/CALLS.TXT");
}

// A log name that leads out of the program directory is written wherever it leads,
// as whoever runs the program: it counts only from a kestran.cfg no one else may write.
TEST_F(ConfigurationTest, ALogOutsideTheDirectoryCountsOnlyFromATrustedFile) {
  ConfigRecord record = default_config_record();
  std::strcpy(record.log_file_name, "../calls.txt");
  write_record(record);
  fs::permissions(config_path_, fs::perms::owner_read | fs::perms::owner_write);
  load();
  EXPECT_EQ(config_.log_file_path, directory_.string() + "/../calls.txt");

  fs::permissions(config_path_, fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::add);
  load();
  EXPECT_EQ(config_.log_file_path, directory_.string() + "/CALLER.LOG");

  std::strcpy(record.log_file_name, "calls/a.txt");  // within it: as before
  write_record(record);
  load();
  EXPECT_EQ(config_.log_file_path, directory_.string() + "/calls/a.txt");
}

TEST_F(ConfigurationTest, AFileThatCannotBeOpenedForReadingAndWritingCountsAsMissing) {
  fs::create_directory(config_path_);  // not even the superuser opens a directory for writing
  load();
  EXPECT_EQ(bytes_of(config_.record), expected_default_bytes());
}

// A configuration shared read-only (for instance installed by root) is used; only
// saving it is refused, and says why.
TEST_F(ConfigurationTest, AReadOnlyFileIsUsedAndItsSaveIsRefused) {
  ConfigRecord record = default_config_record();
  // Only the digit changes; the terminator in the field's second byte stays as the default left
  // it.
  record.com_port[0] = '3';
  write_record(record);
  fs::permissions(config_path_,
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  load();
  EXPECT_EQ(config_.record.com_port[0], '3');
  EXPECT_EQ(config_.uart_address, 0x3EA);

  // Memory and file now differ, so the last check can tell a refused save from one that wrote the
  // port after all.
  config_.record.com_port[0] = '2';
  const std::optional<PlatformError> error = config_.save_configuration();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->what, config_path_.string());
  EXPECT_EQ(error->reason, "Permission denied");
  EXPECT_EQ(read_file().at(offsetof(ConfigRecord, com_port)), '3');
}

// --- saving --------------------------------------------------------------------

TEST_F(ConfigurationTest, SaveThenLoadGivesBackEveryByteReservedOnesIncluded) {
  ConfigRecord& record = config_.record;
  record = default_config_record();
  std::strcpy(record.callerid_command, "#CID=1");
  // Bytes above 0x7F must survive both directions without being changed or treated as signed
  // values.
  std::strcpy(record.report_header, "\x80\xFF header");
  record.baud_index = 7;
  record.ringer = 1;
  record.printer_port = 3;
  for (std::size_t i = 0; i < sizeof record.reserved; ++i) {
    // Since 7 is odd, the pattern repeats only after 256 bytes, so a shifted or shortened reserved
    // area would not compare equal.
    record.reserved[i] = static_cast<std::uint8_t>(i * 7);
  }
  record.filler = 0x5A;
  record.modem_type = 29;
  const Bytes saved = bytes_of(record);

  EXPECT_EQ(config_.save_configuration(), std::nullopt);
  EXPECT_EQ(read_file(), saved);

  // A second object starts without the values just saved, so equal bytes can only have come
  // through the file.
  Configuration fresh;
  fresh.set_paths(directory_.string(), config_path_.string());
  attributes_ = fresh.load_configuration(video_mode_);
  EXPECT_EQ(bytes_of(fresh.record), saved);
}

// The settings name the log and the modem: a new file is the owner's alone.
TEST_F(ConfigurationTest, SaveCreatesAMissingFilePrivate) {
  // An ordinary creation with mode 0666 would end as 0644 under this mask. Finding 0600 shows that
  // the save itself asks for the narrow mode.
  const ScopedUmask umask(022);
  config_.record = default_config_record();
  ASSERT_EQ(config_.save_configuration(), std::nullopt);
  EXPECT_EQ(read_file(), expected_default_bytes());
  EXPECT_EQ(file_permissions(config_path_), 0600U);
}

TEST_F(ConfigurationTest, SaveKeepsTheFilesPermissions) {
  // The file already exists with other contents, so the save must replace the bytes and still
  // leave mode 0640 in place.
  write_file(Bytes(kConfigRecordSize, 0));
  fs::permissions(config_path_,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  config_.record = default_config_record();
  ASSERT_EQ(config_.save_configuration(), std::nullopt);
  EXPECT_EQ(read_file(), expected_default_bytes());
  EXPECT_EQ(file_permissions(config_path_), 0640U);
}

// A kestran.cfg that leads to another file: the save neither writes through the
// link nor puts a file in its place.
TEST_F(ConfigurationTest, SaveNeverWritesThroughALink) {
  const fs::path victim = directory_ / "victim";
  std::ofstream(victim, std::ios::binary) << "someone else's file";
  fs::create_symlink(victim, config_path_);
  config_.record = default_config_record();

  const auto error = config_.save_configuration();
  ASSERT_NE(error, std::nullopt);
  EXPECT_EQ(error->message(), config_path_.string() + ": not a regular file");
  // Both halves are needed: the target keeps its text, and the link is still a link. A save that
  // renamed a new file over the name would pass the first check but not the second.
  EXPECT_EQ(file_text(victim), "someone else's file");
  EXPECT_TRUE(fs::is_symlink(config_path_));
}

TEST_F(ConfigurationTest, SaveKeepsTheBytesOfALongerFileAfterTheRecord) {
  Bytes file(900, 0);
  // The values count up and wrap at 256, so offset 616 holds 104. A tail that was moved or zeroed
  // would not match.
  for (std::size_t i = 0; i < file.size(); ++i) {
    file[i] = static_cast<std::uint8_t>(i);
  }
  write_file(file);
  config_.record = default_config_record();

  ASSERT_EQ(config_.save_configuration(), std::nullopt);
  const Bytes now = read_file();
  ASSERT_EQ(now.size(), 900u);
  EXPECT_EQ(Bytes(now.begin(), now.begin() + 616), expected_default_bytes());
  // The record covers 616 bytes, and the remaining 284 must come back as they were, with the file
  // no shorter.
  EXPECT_EQ(Bytes(now.begin() + 616, now.end()), Bytes(file.begin() + 616, file.end()));
}

// Each case puts the disk into a state that must make the save fail. The prepare step is a plain
// function pointer, so the lambdas in the table cannot capture anything and get both paths as
// arguments.
struct FailedSave {
  const char* name;
  void (*prepare)(const fs::path& directory, const fs::path& config_path);
  const char* reason;
};

// GoogleTest finds this by argument type and prints the case name in messages, where it would
// otherwise dump the bytes of the struct.
void PrintTo(const FailedSave& failure, std::ostream* out) {
  *out << failure.name;
}

class FailedSaveTest : public ConfigurationTest,
                       public ::testing::WithParamInterface<FailedSave> {};

TEST_P(FailedSaveTest, NamesTheFileAndTheReason) {
  // The obstacle is set up after SetUp has made the directory and fixed the paths, so the save
  // meets it only at the moment of writing.
  GetParam().prepare(directory_, config_path_);
  config_.record = default_config_record();
  const auto error = config_.save_configuration();
  ASSERT_NE(error, std::nullopt);
  EXPECT_EQ(error->what, config_path_.string());
  EXPECT_EQ(error->reason, GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailedSaveTest,
    ::testing::Values(FailedSave{"DirectoryGone",
                                 [](const fs::path& directory, const fs::path&) {
                                   // Removing the directory leaves no place to create the file,
                                   // which gives the system's own text for a missing path.
                                   fs::remove_all(directory);
                                 },
                                 "No such file or directory"},
                      FailedSave{"NameTakenByADirectory",
                                 [](const fs::path&, const fs::path& config_path) {
                                   fs::create_directory(config_path);
                                 },
                                 "not a regular file"},
                      FailedSave{"NameTakenByAPipe",
                                 [](const fs::path&, const fs::path& config_path) {
                                   ::mkfifo(config_path.c_str(), 0600);
                                 },
                                 "not a regular file"},
                      FailedSave{"LinkToAFullDisk",
                                 [](const fs::path&, const fs::path& config_path) {
                                   // Writing to /dev/full would fail for lack of space. The
                                   // expected reason shows that the link is refused before a
                                   // single byte is written.
                                   fs::create_symlink("/dev/full", config_path);
                                 },
                                 "not a regular file"},
                      // Refused by the file's own permission bits, for the superuser too.
                      FailedSave{"ReadOnlyFile",
                                 [](const fs::path&, const fs::path& config_path) {
                                   // The temporary stream is closed at the end of this statement,
                                   // so the text is on disk before the next one takes the write
                                   // permission away.
                                   std::ofstream(config_path, std::ios::binary) << "old";
                                   fs::permissions(config_path, fs::perms::owner_read);
                                 },
                                 "Permission denied"}),
    [](const ::testing::TestParamInfo<FailedSave>& param_info) {
      return std::string(param_info.param.name);
    });

TEST_F(ConfigurationTest, SaveIntoAReadOnlyDirectoryIsReported) {
  // Permission bits on a directory do not stop the superuser, so the save would succeed there and
  // the test would prove nothing.
  if (::geteuid() == 0) {
    GTEST_SKIP() << "the superuser writes into read-only directories";
  }
  // No kestran.cfg exists yet, so the save has to create one, and that needs write permission on
  // the directory. TearDown gives the permission back.
  fs::permissions(directory_, fs::perms::owner_read | fs::perms::owner_exec);
  const auto error = config_.save_configuration();
  ASSERT_NE(error, std::nullopt);
  EXPECT_EQ(error->message(), config_path_.string() + ": Permission denied");
}

// --- attributes ----------------------------------------------------------------

struct AttributeCase {
  // The first three fields are what goes in, the colours through the file and the mode through the
  // display. The last three are the attributes that must come out.
  std::uint8_t background;
  std::uint8_t foreground;
  int video_mode;
  std::uint8_t normal;
  std::uint8_t reverse;
  std::uint8_t bright;
};

class AttributeTest : public ConfigurationTest,
                      public ::testing::WithParamInterface<AttributeCase> {};

TEST_P(AttributeTest, FollowTheColoursAndTheVideoMode) {
  const AttributeCase& c = GetParam();
  ConfigRecord record = default_config_record();
  record.background = c.background;
  record.foreground = c.foreground;
  write_record(record);
  // The mode has to be set before the load, which derives the attributes from it together with the
  // colours.
  video_mode_ = c.video_mode;

  load();
  EXPECT_EQ(attributes_.normal, c.normal);
  EXPECT_EQ(attributes_.reverse, c.reverse);
  EXPECT_EQ(attributes_.bright, c.bright);
  EXPECT_EQ(config_.record.background, c.background) << "the record keeps what the file says";
  EXPECT_EQ(config_.record.foreground, c.foreground);
}

// Background keeps bits 4 to 6 and foreground the low four. For 0x85 and 0x31 that leaves 0x00 and
// 0x01: normal 0x01, reverse 0x10, bright 0x09. With yellow 0x0E the intensity bit is already set,
// so bright equals normal.
INSTANTIATE_TEST_SUITE_P(Colours, AttributeTest,
                         ::testing::Values(
                             // Grey on blue, the defaults.
                             AttributeCase{0x10, 0x07, kVideoModeText80Colour, 0x17, 0x71, 0x1F},
                             // Yellow on blue: the reverse attribute blinks.
                             AttributeCase{0x10, 0x0E, kVideoModeText80Colour, 0x1E, 0xE1, 0x1E},
                             // Monochrome: light grey on black whatever is configured.
                             AttributeCase{0x10, 0x0E, kVideoModeMonochrome, 0x07, 0x70, 0x0F},
                             AttributeCase{0x40, 0x0F, kVideoModeMonochrome, 0x07, 0x70, 0x0F},
                             // A foreign file: each colour keeps only its own bits.
                             AttributeCase{0xFF, 0xFF, kVideoModeText80Colour, 0x7F, 0xF7, 0x7F},
                             AttributeCase{0x85, 0x31, kVideoModeText80Colour, 0x01, 0x10, 0x09}),
                         [](const ::testing::TestParamInfo<AttributeCase>& param_info) {
                           return hex_name("Background", param_info.param.background) +
                                  hex_name("Foreground", param_info.param.foreground) +
                                  hex_name("Mode",
                                           static_cast<unsigned>(param_info.param.video_mode));
                         });

TEST_F(ConfigurationTest, DeriveAttributesFollowsAChangeOfVideoMode) {
  load();
  EXPECT_EQ(config_.derive_attributes(kVideoModeMonochrome).normal, 0x07);
  // The monochrome answer must not have altered the stored colours, or the colour mode could not
  // give 0x17 again without another load.
  EXPECT_EQ(config_.derive_attributes(kVideoModeText80Colour).normal, 0x17);
}

// --- serial values, and values out of range ----------------------------------

struct SerialCase {
  // Just two bytes are taken from each of these texts. A one-character literal supplies its digit
  // and its zero, while "\xFF\xFF" fills the field and leaves no terminator.
  const char* com_port;  // the field's two bytes
  const char* irq;
  std::int16_t baud_index;
  int port_number;
  std::uint16_t uart_address;
  int irq_number;
  int divisor;
};

class SerialValuesTest : public ConfigurationTest,
                         public ::testing::WithParamInterface<SerialCase> {};

TEST_P(SerialValuesTest, ComeFromTheDigitsOrFallBackToTheDefaults) {
  const SerialCase& c = GetParam();
  ConfigRecord record = default_config_record();
  // A string copy would stop at the first zero and could write a third byte for the cases that
  // fill the field, so exactly two bytes are copied.
  std::memcpy(record.com_port, c.com_port, 2);
  std::memcpy(record.irq, c.irq, 2);
  record.baud_index = c.baud_index;
  write_record(record);

  load();
  EXPECT_EQ(config_.port_number, c.port_number);
  EXPECT_EQ(config_.uart_address, c.uart_address);
  EXPECT_EQ(config_.irq_number, c.irq_number);
  EXPECT_EQ(config_.baud_divisor(), c.divisor);
  EXPECT_EQ(bytes_of(config_.record), bytes_of(record)) << "the file's bytes are kept as read";
}

// Each value falls back on its own: port "5" becomes 1, interrupt "6" becomes 4 and index 8 gives
// divisor 6. Interrupts 3 to 5 are accepted, also where they differ from the port's usual one, as
// with COM2 and 4.
INSTANTIATE_TEST_SUITE_P(Values, SerialValuesTest,
                         ::testing::Values(SerialCase{"3", "5", 1, 3, 0x3EA, 5, 6},
                                           SerialCase{"4", "3", 0, 4, 0x2EA, 3, 3},
                                           SerialCase{"2", "4", 7, 2, 0x2FA, 4, 384},
                                           SerialCase{"1", "3", 2, 1, 0x3FA, 3, 12},
                                           // Out of range: the default setting's value.
                                           SerialCase{"5", "6", 8, 1, 0x3FA, 4, 6},
                                           SerialCase{"0", "2", -1, 1, 0x3FA, 4, 6},
                                           SerialCase{"A", "\xFF\xFF", 32767, 1, 0x3FA, 4, 6},
                                           SerialCase{"\x00\x00", "\x00\x00", -32768, 1, 0x3FA, 4,
                                                      6}),
                         [](const ::testing::TestParamInfo<SerialCase>& param_info) {
                           // The length is given because some cases hold zero bytes, and a string
                           // made from the pointer alone would end at the first of them.
                           return "Com" + test_name(std::string(param_info.param.com_port, 2)) +
                                  "Irq" + test_name(std::string(param_info.param.irq, 2)) + "Baud" +
                                  test_name(std::to_string(param_info.param.baud_index));
                         });

TEST_F(ConfigurationTest, TextsWithoutATerminatorAreKeptButNotUsed) {
  Bytes file = expected_default_bytes();
  // The 12 letters run right up to the next field at 63. Reading on to the next zero would join
  // two commands, so the default "#cid=1" is used instead.
  put_at(file, 51, "ABCDEFGHIJKL");    // callerid_command, 12 bytes, no zero
  put_at(file, 87, "NOZEROINTHISXY");  // log_file_name, 14 bytes, no zero
  file[614] = 200;                     // a modem type beyond the table
  write_file(file);

  load();
  EXPECT_EQ(bytes_of(config_.record), file);
  EXPECT_EQ(config_.callerid_command(), "#cid=1");
  EXPECT_EQ(config_.log_file_path, directory_.string() + "/CALLER.LOG");

  // The fallbacks live only in the derived values. If the load had repaired the record itself,
  // this save would overwrite what the file held.
  ASSERT_EQ(config_.save_configuration(), std::nullopt);
  EXPECT_EQ(read_file(), file) << "a damaged file is written back unchanged";
}

// Baud indexes count from 0 to 7 and ports from 1 to 4. An index just outside either range gives
// the default entry, 19200 baud or COM1, so callers need no check of their own.
TEST(TablesTest, OutOfRangeIndexesGiveTheDefaultEntries) {
  EXPECT_EQ(baud_rate(0).text, "38400");
  EXPECT_EQ(baud_rate(7).text, "300");
  EXPECT_EQ(baud_rate(8).text, "19200");
  EXPECT_EQ(baud_rate(-1).divisor, 6);
  EXPECT_EQ(com_port_entry(2).default_irq, '3');
  EXPECT_EQ(com_port_entry(3).uart_base, 0x3E8);
  EXPECT_EQ(com_port_entry(0).driver_address, 0x3FA);
  EXPECT_EQ(com_port_entry(5).driver_address, 0x3FA);
}

}  // namespace
}  // namespace kestran
