/*
 * Feeds arbitrary bytes to a media source in blocks, and keeps a scratch folder for targets that
 * need a file. FeedSource first opens the header, following the source to the positions it asks
 * for, then delivers data, a finished record and two seeks. The folder is created on first use and
 * removed at exit.
 */
#include "tests/fuzz/FuzzKit.h"

#include "foundation/BVLog.h"

#include <ftw.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace fuzzkit {

namespace {

// Log lines cost more than most inputs' parse: off unless OLVAR_FUZZ_LOG is set.
const bool g_bQuiet = [] {
    if (getenv("OLVAR_FUZZ_LOG") == nullptr)
        g_nBVLogLevel = 0;
    return true;
}();

}  // namespace

void FeedSource(CSourceBase& src, const uint8_t* pData, size_t nSize, size_t nBlock)
{
    // A block size of zero would never advance the position.
    if (nBlock == 0)
        nBlock = 1;
    int64_t pos = 0;
    int32_t rc = BV_ERR_MOREDATA;
    // Bounded: a source that keeps asking for other positions cannot loop forever.
    for (int guard = 0; guard < 64 && pos < (int64_t)nSize; guard++) {
        size_t n = std::min(nBlock, nSize - (size_t)pos);
        int64_t out = 0;
        rc = src.OpenHeader(pData + pos, (int32_t)n, &out);
        if (rc == BV_ERR_MOREDATA) {
            pos += (int64_t)n;
        } else if ((rc == BV_ERR_NOTHANDLED || rc == BV_ERR_RESEEK) && out >= 0 && out < (int64_t)nSize) {
            src.SetReadPos(out);
            pos = out;
            // This answer counts as opened, so feeding begins at the new position;
            // BV_ERR_NOTHANDLED tries the header again there.
            if (rc == BV_ERR_RESEEK)
                break;
        } else {
            if (rc == BV_OK)
                pos += (int64_t)n;
            break;
        }
    }
    if (rc != BV_OK && rc != BV_ERR_RESEEK)
        return;
    // Goes back only if the data starts before what the open has already consumed.
    int64_t start = src.GetBytePos(0);
    if (start >= 0 && start < pos) {
        src.SetReadPos(start);
        pos = start;
    }
    std::vector<uint8_t> block;
    for (; pos < (int64_t)nSize; pos += (int64_t)nBlock) {
        size_t n = std::min(nBlock, nSize - (size_t)pos);
        // A copy per block: the source may keep nothing of the caller's memory.
        block.assign(pData + pos, pData + pos + n);
        BVDownData d{};
        d.pData = block.data();
        d.nSize = (int32_t)n;
        d.nPos = pos;
        d.nTotal = (int64_t)nSize;
        src.FillData(&d);
    }
    BVDownData fin{};
    fin.nFlags = BV_FLAG_FINISHED;
    src.FillData(&fin);
    src.Seek(1000);
    src.Seek(0);
}

namespace {

int RemoveOne(const char* path, const struct stat*, int, struct FTW*)
{
    // The result is ignored and 0 returned, so one failed removal does not stop the walk.
    remove(path);
    return 0;
}

struct Scratch
{
    std::string path;
    Scratch()
    {
        const char* tmp = getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/olvar-fuzz-XXXXXX";
        // mkdtemp writes the final name over the X characters, so it needs a writable,
        // zero-terminated copy.
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back(0);
        if (mkdtemp(buf.data()) != nullptr)
            path = buf.data();
    }
    ~Scratch()
    {
        // FTW_DEPTH visits contents before their folder, which must be empty to be removed;
        // FTW_PHYS does not follow links out of the folder.
        if (!path.empty())
            nftw(path.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
    }
    void Clear()
    {
        if (path.empty())
            return;
        // The walk deletes the folder itself too, so it is made again under the same path.
        nftw(path.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
        mkdir(path.c_str(), 0700);
    }
};

Scratch& TheScratch()
{
    static Scratch s;
    return s;
}

}  // namespace

const std::string& ScratchDir() { return TheScratch().path; }
void ClearScratch() { TheScratch().Clear(); }

std::string WriteScratch(const char* name, const uint8_t* pData, size_t nSize)
{
    if (ScratchDir().empty())
        return std::string();
    std::string path = ScratchDir() + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return std::string();
    bool ok = fwrite(pData, 1, nSize, f) == nSize;
    // fclose stands first so that the file is closed even after a short write; its result also
    // counts, as buffered bytes may fail only then.
    ok = fclose(f) == 0 && ok;
    return ok ? path : std::string();
}

}  // namespace fuzzkit
