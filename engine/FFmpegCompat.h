// The few places where FFmpeg 5.1 (libavcodec 59) and FFmpeg 7 (libavcodec 61) differ.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

// Key-frame mark of a decoded picture: a flag bit since FFmpeg 6.1, a field before.
inline bool BVFrameIsKey(const AVFrame* f)
{
#ifdef AV_FRAME_FLAG_KEY
    return (f->flags & AV_FRAME_FLAG_KEY) != 0;
#else
    return f->key_frame != 0;
#endif
}
