// Zip extraction over minizip: a whole archive into a folder, or the content
// of an archive into one file. Files are written through CBaseFile, so the
// program's own files come out scrambled (fonts, media and archives plain).
// Entries are streamed in chunks to NAME.part and renamed only when complete
// with a matching CRC; names that would leave the target are skipped.
#pragma once

#include "foundation/BVDefine.h"

#include <string>

class CMiniZip
{
public:
    CMiniZip() = default;
    virtual ~CMiniZip() = default;

    // folder: target prefix with its trailing '/', or null for the archive
    // path without its extension + "/". single: every file entry goes to
    // this one file. BV_ERR_BADARG, BV_ERR_FAILED (archive unreadable), else
    // BV_OK even when single entries were skipped.
    virtual BVResult Unzip(const char* archive, const char* folder, const char* single);

    // The entry name with '\' read as '/', or empty when it is unsafe: empty,
    // absolute, a drive letter, or a ".." component.
    static std::string SafeEntryName(const char* name);

    // Longest target prefix and entry name accepted.
    static constexpr int kMaxPrefix = 511;
    static constexpr int kMaxName = 1023;
};
