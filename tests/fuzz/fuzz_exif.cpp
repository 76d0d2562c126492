// EXIF in JPEG files: the segment parser on the bytes, and the embedded
// thumbnail reader on the same bytes as a file.
#include <string>

#include "engine/player/BVMediaInfo.h"
#include "tests/fuzz/FuzzKit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    BVThumbInfo info;
    ParseJpegExif(pData, (int32_t)nSize, &info);
    std::string path = fuzzkit::WriteScratch("in.jpg", pData, nSize);
    if (path.empty())
        return 0;
    BVThumbInfo thumb;
    if (ReadJpegExifThumbnail(path.c_str(), &thumb) > 0)
        delete[] thumb.m_pData;
    GetMediaType(path.c_str());
    return 0;
}
