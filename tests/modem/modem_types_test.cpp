// The modem-type table: the names the setup screen shows (trailing blanks are part
// of two of them) and which command family each row uses.
#include "modem/modem_types.h"

#include <gtest/gtest.h>

namespace kestran {
namespace {

// Checks the modem-type table through modem_type_entry: names at the ends of the table and its
// groups, a sweep of the rows for command and trailing blank, and out-of-range indexes, which give
// the custom row's name.
TEST(ModemTypesTest, NamesAtTheEdgesOfTheTableAndItsGroups) {
  EXPECT_EQ(modem_type_entry(0).name, "Custom Modem Setup");
  EXPECT_EQ(modem_type_entry(kDirectModemType).name, "Direct (External Device)");
  EXPECT_EQ(modem_type_entry(2).name, "Best Data - ACE 5000 ");
  EXPECT_EQ(modem_type_entry(5).name, "Logicode - 2814HV ");
  EXPECT_EQ(modem_type_entry(6).name, "Microcom - Deskporte");
  EXPECT_EQ(modem_type_entry(7).name, "(P)ractical (P)eriperals");
  EXPECT_EQ(modem_type_entry(18).name, "PP - PC288T2-EX");
  EXPECT_EQ(modem_type_entry(19).name, "Supra-V.32bis");
  EXPECT_EQ(modem_type_entry(kModemTypeCount - 1).name, "ZyXEL-2864 Series");
}

TEST(ModemTypesTest, RowsSevenToEighteenUseThePercentCommand) {
  for (int row = 0; row < kModemTypeCount; ++row) {
    const bool percent_family = row >= 7 && row <= 18;
    EXPECT_EQ(modem_type_entry(row).callerid_command, percent_family ? "%CCID=1" : "#cid=1") << row;
    const std::string_view name = modem_type_entry(row).name;
    // Comparing the two conditions fails both when row 2 or 5 loses its blank and when another row
    // gains one.
    EXPECT_EQ(name.back() == ' ', row == 2 || row == 5) << row;
  }
}

TEST(ModemTypesTest, ARowBeyondTheTableIsTheCustomRow) {
  // The count itself is the first index past the end; -1 covers the other side, so both bounds are
  // tested.
  EXPECT_EQ(modem_type_entry(kModemTypeCount).name, "Custom Modem Setup");
  EXPECT_EQ(modem_type_entry(255).name, "Custom Modem Setup");
  EXPECT_EQ(modem_type_entry(-1).name, "Custom Modem Setup");
}

}  // namespace
}  // namespace kestran
