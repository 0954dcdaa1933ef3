// The incoming-call window on displays of fewer than 25 rows: drawn wherever the
// display has its rows 4 to 16, a beep in its place on a display with fewer; the
// call is logged either way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "callerid/incoming_call_window.h"
#include "callerid/receiver.h"
#include "tests/callerid/callerid_fixture.h"

namespace kestran {
namespace {

constexpr std::string_view kCall = "NMBR = 5551234567\r";
constexpr std::string_view kLogLine = "03/21/95    02:30pm     555-123-4567     JOHN SMITH\r\n";
constexpr int kTitleRow = 5;

struct RowsCase {
  int display_rows;
  bool window_drawn;
};

class WindowRowsTest : public CallerIdTest, public ::testing::WithParamInterface<RowsCase> {};

TEST_P(WindowRowsTest, TheWindowNeedsRowsFourToSixteen) {
  write_phone_book("5551234567,JOHN SMITH\r\n");
  pc.set_display_rows(GetParam().display_rows);
  fill_user_screen();
  const TextScreen user_screen = pc.screen();
  const auto seen = screen_at(500);
  deliver(kCall);
  receiver_poll(state);

  if (GetParam().window_drawn) {
    EXPECT_EQ(text_of(*seen, 31, kTitleRow, 31), "KESTRAN-Incoming Call..........");
    EXPECT_EQ(text_of(*seen, 25, 11, 10), "JOHN SMITH");
    EXPECT_EQ(pc.bells(), 0);
  } else {
    EXPECT_EQ(pc.screen(), user_screen);
    EXPECT_FALSE(pc.tones().empty());
  }
  EXPECT_EQ(log_contents(), kLogLine);
}

INSTANTIATE_TEST_SUITE_P(Table, WindowRowsTest,
                         ::testing::Values(RowsCase{24, true}, RowsCase{17, true},
                                           RowsCase{16, false}),
                         [](const ::testing::TestParamInfo<RowsCase>& param_info) {
                           return "Rows" + std::to_string(param_info.param.display_rows);
                         });

}  // namespace
}  // namespace kestran
