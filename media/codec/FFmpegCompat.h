// Where libavformat/libavcodec 5.1 and 7 differ, the difference lives here.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#if LIBAVFORMAT_VERSION_MAJOR >= 61
typedef int (*BVAvioWriteFn)(void*, const uint8_t*, int);
#define BV_AVIO_WRITE_CONST const
#else
typedef int (*BVAvioWriteFn)(void*, uint8_t*, int);
#define BV_AVIO_WRITE_CONST
#endif
