// A settings header that keeps to its layers: the check must let it pass.
#include "platform/platform_error.h"
#include "ui/attributes.h"
