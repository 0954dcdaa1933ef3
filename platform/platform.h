// The platform the program runs on, as the narrow interfaces it reaches the world
// through. `main` builds the terminal platform; tests build the simulated PC. No
// code outside platform/ touches the terminal, termios or the system clock.
#pragma once

#include "platform/calendar.h"
#include "platform/clock.h"
#include "platform/dos_services.h"
#include "platform/keyboard.h"
#include "platform/printer.h"
#include "platform/resident.h"
#include "platform/screen.h"
#include "platform/serial.h"
#include "platform/sound.h"

namespace kestran {

struct Platform {
  Display& display;
  Keyboard& keyboard;
  Clock& clock;
  Sound& sound;
  SerialPort& serial;
  Calendar& calendar;
  DosServices& dos;
  ResidentServices& resident;
  Printer& printer;
};

}  // namespace kestran
