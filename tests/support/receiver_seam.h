// A test's way to the receiver's own data, for what no operation of `ReceiverState`
// sets or shows: one of its parts run alone (a window, the wait for a call's name),
// a record set up before the first run, the flags of the first run and of Windows
// seen, the line buffer, a receiver held busy or a count of blocked calls set.
// Everything else a test checks through the operations, as the program does.
#pragma once

#include "callerid/receiver_data.h"
#include "callerid/receiver_state.h"

namespace kestran {

struct ReceiverSeam {
  static ReceiverData& data(ReceiverState& state) { return state.data_; }
};

}  // namespace kestran
