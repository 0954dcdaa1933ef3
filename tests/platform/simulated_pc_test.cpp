// The simulated PC that the screen tests run on: scripted keys fall due at their
// virtual times, a wait jumps straight to the next thing that happens, waiting
// forever with nothing scripted is reported as a test bug, and the devices record
// what the program did with them.
#include "platform/sim/simulated_pc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/screen_dump.h"

namespace kestran {
namespace {

class SimulatedPcTest : public ::testing::Test {
 protected:
  SimulatedPc pc_;
};

TEST_F(SimulatedPcTest, KeysFallDueAtTheirTimesInOrder) {
  pc_.press(kKeyF1, 500);
  pc_.press(kKeyEsc, 200);
  pc_.press(kKeyEnter, 500);  // same time: after F1
  EXPECT_FALSE(pc_.key_ready());

  pc_.wait_for_input(kWaitForever);
  EXPECT_EQ(pc_.now_ms(), 200);
  ASSERT_TRUE(pc_.key_ready());
  EXPECT_EQ(pc_.take_key(), kKeyEsc);
  EXPECT_FALSE(pc_.key_ready());

  pc_.wait_for_input(kWaitForever);
  EXPECT_EQ(pc_.now_ms(), 500);
  EXPECT_EQ(pc_.take_key(), kKeyF1);
  EXPECT_EQ(pc_.take_key(), kKeyEnter);
  EXPECT_EQ(pc_.keys_left(), 0u);
}

TEST_F(SimulatedPcTest, WaitEndsAtItsTimeOrAtTheNextEventWhicheverComesFirst) {
  pc_.wait_for_input(30000);
  EXPECT_EQ(pc_.now_ms(), 30000);

  pc_.press(kKeySpace, 40000);
  pc_.wait_for_input(30000);
  EXPECT_EQ(pc_.now_ms(), 40000);
  EXPECT_TRUE(pc_.key_ready());

  // A key already waiting ends the wait at once, and stays in the queue.
  pc_.wait_for_input(30000);
  EXPECT_EQ(pc_.now_ms(), 40000);
  EXPECT_TRUE(pc_.key_ready());
}

TEST_F(SimulatedPcTest, WaitingForeverWithNothingScriptedIsATestBug) {
  EXPECT_THROW(pc_.wait_for_input(kWaitForever), SimulationExhausted);
  EXPECT_THROW(pc_.take_key(), SimulationExhausted);
}

TEST_F(SimulatedPcTest, ModemBytesAndOtherSourcesEndAWait) {
  SimulatedSerial& serial = pc_.serial();
  ASSERT_FALSE(serial.com_open(PortRecord{}));
  serial.com_enable_receive();
  serial.deliver("RING\r", 1500);
  pc_.wait_for_input(kWaitForever);
  EXPECT_EQ(pc_.now_ms(), 1500);
  EXPECT_EQ(serial.com_receive(), 'R');

  pc_.add_input_source([]() -> std::optional<std::int64_t> { return 1700; });
  pc_.wait_for_input(5000);
  EXPECT_EQ(pc_.now_ms(), 1700);
}

TEST_F(SimulatedPcTest, TypedTextIsTheUsKeyboardsKeyCodes) {
  pc_.type("aZ 1");
  EXPECT_EQ(pc_.take_key(), 0x1E61);
  EXPECT_EQ(pc_.take_key(), 0x2C5A);
  EXPECT_EQ(pc_.take_key(), kKeySpace);
  EXPECT_EQ(pc_.take_key(), 0x0231);
}

TEST_F(SimulatedPcTest, TonesAreHeardForTheTimeTheSpeakerWasOn) {
  pc_.speaker_on(1000);
  pc_.wait_for_input(20);
  pc_.speaker_off();
  pc_.bell();
  pc_.speaker_on(1500);
  pc_.wait_for_input(5);
  pc_.speaker_off();
  EXPECT_EQ(pc_.tones(), (std::vector<Tone>{{1000, 20}, {1500, 5}}));
  EXPECT_EQ(pc_.bells(), 1);
}

TEST_F(SimulatedPcTest, ScreenReadsBackCellByCell) {
  pc_.screen().at(78, 3) = Cell{'O', 0x1F};
  pc_.screen().at(79, 3) = Cell{'K', 0x70};
  pc_.screen().at(0, 4) = Cell{0xDB, 0x07};
  EXPECT_EQ(pc_.text_at(78, 3, 3), "OK\xDB");  // a span runs on into the next row
  EXPECT_EQ(pc_.attribute_at(78, 3), 0x1F);
  EXPECT_EQ(pc_.attribute_at(79, 3), 0x70);
  EXPECT_EQ(pc_.text_at(79, 24, 5), " ");  // and stops at the screen's end

  pc_.set_video_mode(kVideoModeMonochrome);
  pc_.screen().cursor = {12, 7, CursorShape::kBlock};
  const VideoState state = pc_.video_state();
  EXPECT_EQ(state.mode, kVideoModeMonochrome);
  EXPECT_EQ(state.cursor_column, 12);
  EXPECT_EQ(state.cursor_row, 7);
}

// What a failed screen test prints: every row, numbered, its glyphs as the user
// sees them.
TEST_F(SimulatedPcTest, ScreenRowsShowTheScreenAsText) {
  pc_.screen().at(0, 0) = Cell{0xDB, 0x17};
  pc_.screen().at(1, 0) = Cell{'A', 0x17};
  pc_.screen().at(79, 24) = Cell{0x1A, 0x17};
  const std::string rows = screen_rows(pc_.screen());
  EXPECT_TRUE(rows.starts_with(" 0 |\u2588A" + std::string(78, ' ') + "|\n")) << rows;
  EXPECT_TRUE(rows.ends_with("24 |" + std::string(79, ' ') + "\u2192|\n")) << rows;
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), kScreenRows);
}

}  // namespace
}  // namespace kestran
