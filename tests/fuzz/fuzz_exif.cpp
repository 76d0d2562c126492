// EXIF in JPEG files: the segment parser on the bytes, and the embedded
// thumbnail reader on the same bytes as a file.
#include <cstdio>
#include <string>

#include "engine/BVMediaInfo.h"
#include "tests/fuzz/FuzzKit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    BVThumbInfo info;
    ParseJpegExif(pData, (int32_t)nSize, &info);
    const std::string& dir = fuzzkit::ScratchDir();
    if (dir.empty())
        return 0;
    std::string path = dir + "/in.jpg";
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return 0;
    fwrite(pData, 1, nSize, f);
    fclose(f);
    BVThumbInfo thumb;
    if (ReadJpegExifThumbnail(path.c_str(), &thumb) > 0)
        delete[] thumb.m_pData;
    GetMediaType(path.c_str());
    return 0;
}
