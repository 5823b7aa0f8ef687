// One sound track of a video file read on its own, beside the picture: the file opened a second
// time, the track's packets decoded with libavcodec and turned by libswresample into interleaved
// 16-bit samples (one or two channels, the track's own rate) for a sound voice.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Platform/Sound/sndDecoder.h"

struct AVFormatContext;

namespace Bink {

// Opens a video file for reading, as avformat_open_input does, from the local disk only: a name
// never makes FFmpeg fetch from the network or splice other sources ("http:", "concat:", ...).
int OpenLocalInput(AVFormatContext** format, const char* name);

// A reader of the audio stream with index `stream` of the file, `frames` sample frames long; null
// when the stream cannot be decoded.
std::unique_ptr<Snd::Decoder> OpenFFmpegTrack(const std::string& file, int32_t stream, uint64_t frames);

}  // namespace Bink
