// Video-mode classification shared by every display.
#include "platform/screen.h"

namespace kestran {

bool is_text_mode(int video_mode) {
  return video_mode == kVideoModeText80Grey || video_mode == kVideoModeText80Colour ||
         video_mode == kVideoModeMonochrome;
}

}  // namespace kestran
