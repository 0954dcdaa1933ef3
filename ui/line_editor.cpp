// The single-line editor. While editing, the field's text is exactly `width`
// characters, padded with blanks, and the editing position runs from 0 (the
// field's first column) to width - 1 (its last); the field is redrawn whole before
// every key. Trailing blanks are removed only when the editing ends.
//
// A character typed into the last column of a field with no blank at its front to
// scroll away leaves the position just past the field: the field is full, and
// further characters are refused with a beep rather than put over the last one
// again. Left, Backspace and the other moves bring the position back inside.
#include "ui/line_editor.h"

#include <algorithm>
#include <cstring>

#include "ui/sounds.h"

namespace kestran {
namespace {

constexpr std::uint8_t kFirstPrintable = 32;

// The field's text while it is edited: `width` characters, always blank-padded.
class Field {
 public:
  Field(char* text, int width) : text_(text), width_(width) {}

  int last_column() const { return width_ - 1; }
  // Just past the last column, where the position stands once the field is full.
  int past_end() const { return width_; }

  // The first non-blank character, or the first column when the field is blank.
  int first_non_blank() const {
    for (int i = 0; i < width_; ++i) {
      if (text_[i] != ' ') {
        return i;
      }
    }
    return 0;
  }

  // Just past the last non-blank character (0 for a blank field; width when full).
  int text_end() const {
    int end = width_;
    while (end > 0 && text_[end - 1] == ' ') {
      --end;
    }
    return end;
  }

  // The end of the text as a position the cursor can stand on.
  int end_position() const { return std::min(text_end(), last_column()); }

  bool first_is_blank() const { return text_[0] == ' '; }
  bool last_is_blank() const { return text_[last_column()] == ' '; }

  void store(int position, char character) { text_[position] = character; }

  // Opens a blank at `position`; the last character falls off.
  void open_gap(int position) {
    std::memmove(text_ + position + 1, text_ + position,
                 static_cast<std::size_t>(last_column() - position));
    text_[position] = ' ';
  }

  // Removes the character at `position`; a blank comes in at the end.
  void close_gap(int position) {
    std::memmove(text_ + position, text_ + position + 1,
                 static_cast<std::size_t>(last_column() - position));
    text_[last_column()] = ' ';
  }

  void shift_left() { close_gap(0); }
  void shift_right() { open_gap(0); }

 private:
  char* text_;
  int width_;
};

void pad_with_blanks(char* buffer, int width) {
  char* const text_end = std::find(buffer, buffer + width, '\0');
  std::fill(text_end, buffer + width, ' ');
  buffer[width] = '\0';
}

// -1 (what every caller passes), or any negative value, starts on the first
// non-blank; a position beyond the field starts at the end of the text.
int start_position(const Field& field, int requested) {
  if (requested < 0) {
    return field.first_non_blank();
  }
  if (requested > field.last_column()) {
    return field.end_position();
  }
  return requested;
}

// Right: at the last column the text scrolls left instead, when there is a blank
// at the front to give up.
void move_right(Field& field, int& position) {
  if (position < field.last_column()) {
    ++position;
  } else if (position == field.last_column() && field.first_is_blank()) {
    field.shift_left();
  }
}

// The move after a typed character: as Right, except that a full field leaves
// the position past its end, so the next character does not land on this one.
void move_after_typing(Field& field, int& position) {
  if (position == field.last_column() && !field.first_is_blank()) {
    position = field.past_end();
  } else {
    move_right(field, position);
  }
}

void move_left(Field& field, int& position) {
  if (position > 0) {
    --position;
  } else if (field.last_is_blank()) {
    field.shift_right();
  }
}

int home_position(const Field& field, int position) {
  const int first = field.first_non_blank();
  return position <= first ? 0 : first;
}

int end_key_position(const Field& field, int position) {
  const int end = field.end_position();
  return position >= end ? field.last_column() : end;
}

// Tab stops forward: the first non-blank, the end of the text, the last column.
int next_tab_stop(const Field& field, int position) {
  if (position < field.first_non_blank()) {
    return field.first_non_blank();
  }
  if (position < field.end_position()) {
    return field.end_position();
  }
  return field.last_column();
}

// The same stops backward, ending at the first column.
int previous_tab_stop(const Field& field, int position) {
  if (position > field.end_position()) {
    return field.end_position();
  }
  if (position > field.first_non_blank()) {
    return field.first_non_blank();
  }
  return 0;
}

void show_field(Ui& ui, const char* buffer, int width, const Pen& start, int position) {
  ui.set_pen(start.column, start.row);
  ui.put_text_n(buffer, width);
  ui.set_pen(start.column + position, start.row);
  ui.place_cursor();
  ui.set_cursor_shape(ui.insert_mode ? CursorShape::kBlock : CursorShape::kUnderline);
  ui.set_pen(start.column, start.row);
}

// Applies an editing key; false when the key ends the editing.
bool apply_key(Ui& ui, Field& field, KeyCode key, int& position) {
  const std::uint8_t character = key_character(key);
  if (character >= kFirstPrintable) {
    if (position == field.past_end()) {
      beep(ui);  // full: the typed character has no column left
      return true;
    }
    if (ui.insert_mode) {
      field.open_gap(position);
    }
    field.store(position, static_cast<char>(character));
    move_after_typing(field, position);
    return true;
  }
  switch (key) {
    case kKeyRight:
      move_right(field, position);
      return true;
    case kKeyLeft:
      move_left(field, position);
      return true;
    case kKeyHome:
      position = home_position(field, position);
      return true;
    case kKeyEnd:
      position = end_key_position(field, position);
      return true;
    case kKeyTab:
      position = next_tab_stop(field, position);
      return true;
    case kKeyShiftTab:
      position = previous_tab_stop(field, position);
      return true;
    case kKeyBackspace:
      if (position > 0) {
        field.close_gap(--position);
      }
      return true;
    case kKeyDelete:
      if (position < field.past_end()) {
        field.close_gap(position);
      }
      return true;
    case kKeyInsert:
      ui.insert_mode = !ui.insert_mode;
      return true;
    default:
      return false;
  }
}

}  // namespace

KeyCode edit_field(Ui& ui, char* buffer, int width, int& position) {
  if (width <= 0) {
    // No column to edit: the field stays empty and the next key ends it.
    buffer[0] = '\0';
    position = 0;
    return ui.read_key();
  }
  pad_with_blanks(buffer, width);
  Field field(buffer, width);
  const Pen start = ui.pen;
  position = start_position(field, position);

  for (;;) {
    show_field(ui, buffer, width, start, position);
    const KeyCode key = ui.read_key();
    if (!apply_key(ui, field, key, position)) {
      const int end = field.text_end();
      buffer[end] = '\0';
      position = std::min(position, end);
      return key;
    }
  }
}

}  // namespace kestran
