// A settings header that includes from the drawing layer, above its own: the check
// must catch it.
#include "platform/platform_error.h"
#include "ui/attributes.h"
