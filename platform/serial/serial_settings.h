// The termios settings of a serial device as the PC driver's line settings give
// them: raw bytes, the speed of a divisor of 115200, the framing of the PC
// line-control byte, and applying them in one step.
#pragma once

#include <termios.h>

namespace kestran {

// Raw bytes both ways, no flow control, the modem's status lines ignored (CLOCAL),
// CREAD, and the framing of the line-control byte (0x03 8N1; anything else 7E1);
// the speed is left as it is.
termios with_framing(termios settings, int line_control);

// The settings `com_set_line` applies, built from the device's current ones: those
// of `with_framing` and the speed of the divisor (115200 / divisor; a divisor of no
// standard speed gives 19200).
termios serial_line_settings(const termios& current, int divisor, int line_control);

// tcsetattr with one allowance: a pseudo-terminal, which keeps no data bits or
// parity of its own, counts as set when it took everything but its framing. On
// failure errno is tcsetattr's.
bool apply_settings(int fd, const termios& next);

}  // namespace kestran
