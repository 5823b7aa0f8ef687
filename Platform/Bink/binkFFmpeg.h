// The video back end over FFmpeg: whatever container and codec libavformat and libavcodec open,
// decoded frame by frame into the caller's planes (converted to 4:2:0, with alpha when the stream
// has it). Frames are counted and key frames found by one pass over the packets at open.
#pragma once

#include "Platform/Bink/binkVideo.h"

namespace Bink {

IVideoBackend& FFmpegBackend();

}  // namespace Bink
