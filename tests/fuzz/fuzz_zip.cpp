// Zip archives: unpacked into a scratch folder under TMPDIR (and into one
// file), which is emptied again after every input.
#include <string>

#include "foundation/CMiniZip.h"
#include "tests/fuzz/FuzzKit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    std::string archive = fuzzkit::WriteScratch("in.zip", pData, nSize);
    if (archive.empty())
        return 0;
    const std::string& dir = fuzzkit::ScratchDir();
    CMiniZip unzip;
    unzip.Unzip(archive.c_str(), (dir + "/out/").c_str(), nullptr);
    unzip.Unzip(archive.c_str(), nullptr, (dir + "/single.ttf").c_str());
    fuzzkit::ClearScratch();
    return 0;
}
