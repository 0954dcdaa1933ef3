// Video-mode classification and the rows a display shows, shared by every display.
#include "platform/screen.h"

namespace kestran {

bool is_text_mode(int video_mode) {
  return video_mode == kVideoModeText80Grey || video_mode == kVideoModeText80Colour ||
         video_mode == kVideoModeMonochrome;
}

bool shows_rows(const VideoState& video, int rows) {
  return is_text_mode(video.mode) && video.height >= rows;
}

int full_screen_rows(const VideoState& video) {
  return video.height == kShortScreenRows ? kShortScreenRows : kScreenRows;
}

}  // namespace kestran
