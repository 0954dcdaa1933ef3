// The screen, keyboard and timing primitives every screen of the program draws
// and waits with, and the state they share: the pen (cursor column, cursor row,
// text attribute) at which every operation writes, the three derived attributes,
// the video state read by `init_video`, and the nesting count of the cursor state.
//
// Coordinates are the 80x25 text screen's, from (0, 0) at the top-left. Writing
// along a row advances the pen's column; nothing is clipped or wrapped, so text
// running past column 79 continues on the next row. Cells beyond the screen's last
// cell are not written.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/event_loop.h"
#include "platform/platform.h"
#include "platform/text_attributes.h"

namespace kestran {

struct Pen {
  int column = 0;
  int row = 0;
  std::uint8_t attribute = kDefaultAttribute;
};

class Ui {
 public:
  explicit Ui(Platform& platform) : platform_(platform), event_loop_(platform.clock) {}

  Platform& platform() { return platform_; }
  // The one wait every screen waits in; background tasks register with it.
  EventLoop& event_loop() { return event_loop_; }
  TextScreen& screen() { return platform_.display.screen(); }

  Pen pen;
  // Handed over by the program whenever the configuration derives them anew.
  Attributes attributes;

  void set_pen(int column, int row) {
    pen.column = column;
    pen.row = row;
  }
  void set_attribute(std::uint8_t attribute) { pen.attribute = attribute; }

  // Video state.
  void init_video();
  const VideoState& video() const { return video_; }

  // Writing at the pen.
  void put_text(std::string_view text);  // up to the first zero byte or the view's end
  void put_text_n(const char* text, int count);
  void put_char(std::uint8_t character);
  void repeat_char(std::uint8_t character, int count);
  void draw_box(int width, int height);
  void fill_block(int width, int height, std::uint8_t character);
  void save_block(int width, int height, std::vector<Cell>& buffer);
  void restore_block(int width, int height, const std::vector<Cell>& buffer);
  void scroll_block(int width, int height, int lines);
  void place_cursor();
  void set_cursor_shape(CursorShape shape);

  // The visible cursor's shape and position; calls nest, the outermost one counts.
  void save_screen_state();
  void restore_screen_state();

  // Keyboard and time. Every wait goes through the event loop.
  KeyCode read_key();
  bool key_ready();
  // Reads and drops every key typed so far, which nothing waiting now was typed for.
  void discard_waiting_keys();
  int delay_ms(int ms);
  // Sleeps up to `ms` (kWaitForever: no limit) or until input may be waiting.
  void wait_for_input(int ms) { event_loop_.wait_for_input(ms); }
  void tone(int frequency_hz, int ms);

  // The single saved-screen buffer of `save_screen` / `restore_screen`.
  TextScreen& saved_screen() { return saved_screen_; }

  // Insert or overwrite in `edit_field`; overwrite at program start, kept between calls.
  bool insert_mode = false;

 private:
  Platform& platform_;
  EventLoop event_loop_;
  VideoState video_{};
  int screen_state_depth_ = 0;
  CursorState saved_cursor_{};
  TextScreen saved_screen_{};
};

}  // namespace kestran
