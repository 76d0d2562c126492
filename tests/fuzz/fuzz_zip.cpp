// Zip archives: unpacked into a scratch folder under TMPDIR (and into one
// file), which is emptied again after every input.
#include <cstdio>
#include <string>

#include "foundation/CMiniZip.h"
#include "tests/fuzz/FuzzKit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const std::string& dir = fuzzkit::ScratchDir();
    if (dir.empty())
        return 0;
    std::string archive = dir + "/in.zip";
    FILE* f = fopen(archive.c_str(), "wb");
    if (f == nullptr)
        return 0;
    fwrite(pData, 1, nSize, f);
    fclose(f);
    CMiniZip unzip;
    unzip.Unzip(archive.c_str(), (dir + "/out/").c_str(), nullptr);
    unzip.Unzip(archive.c_str(), nullptr, (dir + "/single.ttf").c_str());
    fuzzkit::ClearScratch();
    return 0;
}
