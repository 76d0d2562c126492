// Length of a finished MPEG transport stream file, read from the time stamps at
// its two ends: the TS source keeps no index, and without this a local .ts
// would play with no length, no position and no seeking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace BVTsSpan {

// Span in ms of the first elementary stream with time stamps (video first, else
// audio) from the head's earliest PES time stamp to the tail's latest, plus one
// frame; 0 when either end has none.
int64_t SpanMs(const uint8_t* pHead, size_t nHead, const uint8_t* pTail, size_t nTail);

// The same over a local file's first and last bytes; 0 when it cannot be read.
int64_t FileMs(const std::string& strPath);

}  // namespace BVTsSpan
