// A small PNG writer for test and bench pictures (8-bit RGBA, zlib).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testkit {

// Rows top first, nWidth x 4 bytes each. Creates the folder of the path. False when writing fails.
bool WritePng(const std::string& strPath, int nWidth, int nHeight, const std::vector<uint8_t>& lstRgba);

}  // namespace testkit
