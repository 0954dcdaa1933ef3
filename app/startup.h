// The program's start: the video state, the start-up screen saved, the
// configuration loaded, the command line carried out option by option, the
// first-run path when kestran.cfg cannot be used, the chosen run mode, and the
// closing steps that put the user's screen back.
#pragma once

#include <string_view>

#include "app/program.h"

namespace kestran {

// Runs one start of the program with the given command line (the arguments after
// the program's name, long options already taken out); the result is the exit
// status, also left in `program.ending.status`.
int run_program(Program& program, std::string_view command_line);

}  // namespace kestran
