// A drawing file that reaches up into the program: the layer check must name it.
#include "app/program.h"
#include "platform/screen.h"
#include "ui/ui.h"
