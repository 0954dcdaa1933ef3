// An NCID server's lines as the source reads them: the lines a real server sends
// (recorded from one), KESTRAN's own, and hostile ones, each with what the
// receiver is handed.
#include "sources/ncid_lines.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace kestran {
namespace {

// Holds read_ncid_line to a table of single lines, each paired with the kind and the call fields
// that must come out of it. Every row becomes a test of its own: the instantiation at the end
// hands it to the fixture, and the one test body reads the line and compares. The call's fields
// matter only for the kinds that carry a call. No socket or clock takes part, so a row depends on
// nothing but its own text.
struct LineCase {
  // Becomes the end of the test's name, so GoogleTest needs it unique in the table and made of
  // letters, digits and underscores only.
  std::string name;
  std::string line;
  NcidLineKind kind;
  // Values stand in the order date, time, number, name. The blocked flag is left out of the rows
  // because the test derives it from the kind.
  SourceCall call;  // for kCall and kBlocked
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LineCase. Without it a failure would show the struct as raw bytes.
void PrintTo(const LineCase& c, std::ostream* out) {
  *out << c.name;
}

class NcidServerLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(NcidServerLines, MeanWhatTheProtocolSaysAndNothingElse) {
  const LineCase& c = GetParam();
  const NcidLine read = read_ncid_line(c.line);
  EXPECT_EQ(read.kind, c.kind);
  // The expected kind decides, not the one read, so a call wrongly read as nothing also shows
  // which fields were lost.
  if (c.kind == NcidLineKind::kCall || c.kind == NcidLineKind::kBlocked) {
    EXPECT_EQ(read.call.date, c.call.date);
    EXPECT_EQ(read.call.time, c.call.time);
    EXPECT_EQ(read.call.number, c.call.number);
    EXPECT_EQ(read.call.name, c.call.name);
    EXPECT_EQ(read.call.blocked, c.kind == NcidLineKind::kBlocked);
  }
}

// Far longer than a record's name may be: the row that uses it expects 49 of the 200 letters to be
// left.
const std::string kLongName(200, 'N');

// The date loses its century, so 01032027 comes out as 010327, and 847-555-1212 loses its dashes.
// An impossible value such as the time 2561 comes out empty and the call still counts. NO-NUMBER
// gives a call with an empty number, while a line with no NMBR field gives no call at all.
// Removing control bytes leaves the printable rest of an escape sequence, hence 555[2J1212. The
// Binary row passes its length, 12, because its first byte is a NUL that would otherwise end the
// string at once.
INSTANTIATE_TEST_SUITE_P(
    Cases, NcidServerLines,
    ::testing::Values(
        // A real server's startup and traffic.
        LineCase{"Greeting", "200 Server: ncidd (NCID) 1.0", NcidLineKind::kNothing, {}},
        LineCase{"Api", "210 API: 1.0 Feature Set 1 2 3 4", NcidLineKind::kNothing, {}},
        LineCase{"LogLine",
                 "CIDLOG: *DATE*12312026*TIME*2359*LINE*POTS*NMBR*8475551212*MESG*NONE*NAME*OLD*",
                 NcidLineKind::kNothing,
                 {}},
        LineCase{"EndOfLog", "250 End of call log", NcidLineKind::kNothing, {}},
        LineCase{"EndOfStartup", "300 End of connection startup", NcidLineKind::kNothing, {}},
        LineCase{"Call",
                 "CID: *DATE*01032027*TIME*1552*LINE*POTS*NMBR*8475551212*MESG*NONE*NAME*JOHN "
                 "DOE*",
                 NcidLineKind::kCall,
                 {"010327", "1552", "8475551212", "JOHN DOE"}},
        LineCase{"Ring", "CIDINFO: *LINE*POTS*RING*2*TIME*15:52:10*", NcidLineKind::kRing, {}},
        LineCase{"RingingEnded",
                 "CIDINFO: *LINE*POTS*RING*0*TIME*15:52:30*",
                 NcidLineKind::kNothing,
                 {}},
        LineCase{
            "HungUp", "CIDINFO: *LINE*POTS*RING*-1*TIME*15:52:30*", NcidLineKind::kNothing, {}},
        LineCase{
            "Message", "MSG: Hello from the server ###DATE*01032027*", NcidLineKind::kNothing, {}},
        LineCase{"Blocked",
                 "HUP: *DATE*01032027*TIME*1553*LINE*POTS*NMBR*8005550000*MESG*NONE*NAME*SPAM*",
                 NcidLineKind::kBlocked,
                 {"010327", "1553", "8005550000", "SPAM"}},
        LineCase{"BlockedByList",
                 "BLK: *DATE*01032027*TIME*1553*LINE*POTS*NMBR*8005550000*MESG*NONE*NAME*SPAM*",
                 NcidLineKind::kBlocked,
                 {"010327", "1553", "8005550000", "SPAM"}},
        // KESTRAN's own server: a dashed number, its words for what is missing.
        LineCase{"KestransCall",
                 "CID: *DATE*03211995*TIME*1430*LINE*-*NMBR*847-555-1212*MESG*NONE*NAME*NAME "
                 "NOT FOUND*",
                 NcidLineKind::kCall,
                 {"032195", "1430", "8475551212", "NAME NOT FOUND"}},
        LineCase{"NoNumberNoName",
                 "CID: *DATE*03211995*TIME*1430*LINE*-*NMBR*NO-NUMBER*MESG*NONE*NAME*NO NAME*",
                 NcidLineKind::kCall,
                 {"032195", "1430", "", ""}},
        LineCase{"WithheldStaysAsItIs",
                 "CID: *DATE*03211995*TIME*1430*LINE*-*NMBR*PRIVATE*MESG*NONE*NAME*-*",
                 NcidLineKind::kCall,
                 {"032195", "1430", "PRIVATE", ""}},
        LineCase{"Utf8NameInCp437",
                 "CID: *NMBR*1*NAME*J\xC3\xBCRGEN M\xC3\xBCLLER*",
                 NcidLineKind::kCall,
                 {"", "", "1", "J\x81RGEN M\x81LLER"}},
        // Hostile or broken.
        LineCase{"ControlBytesRemoved",
                 "CID: *DATE*01032027*TIME*1552*NMBR*555\x1b[2J1212*NAME*EVIL\x07\x1b]0;x\x07 "
                 "ONE\r*",
                 NcidLineKind::kCall,
                 {"010327", "1552", "555[2J1212", "EVIL]0;x ONE"}},
        LineCase{"FieldsCutToTheRecord",
                 "CID: *NMBR*" + std::string(40, '9') + "*NAME*" + kLongName + "*",
                 NcidLineKind::kCall,
                 {"", "", std::string(29, '9'), std::string(49, 'N')}},
        LineCase{"BadDateAndTimeAreTheClocks",
                 "CID: *DATE*13/03/27*TIME*2561*NMBR*5*NAME*X*",
                 NcidLineKind::kCall,
                 {"", "", "5", "X"}},
        LineCase{"NoNumberFieldIsNoCall",
                 "CID: *DATE*01032027*TIME*1552*NAME*X*",
                 NcidLineKind::kNothing,
                 {}},
        LineCase{"NoFields", "CID: hello", NcidLineKind::kNothing, {}},
        LineCase{"Binary", std::string("\x00\xff\xfe\x80*NMBR*1*", 12), NcidLineKind::kNothing, {}},
        LineCase{"OverLong",
                 "CID: *NMBR*1*NAME*" + std::string(kNcidServerLongestLine, 'x') + "*",
                 NcidLineKind::kNothing,
                 {}}),
    [](const ::testing::TestParamInfo<LineCase>& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace kestran
