#include "foundation/CMiniZip.h"

#include "foundation/BVLog.h"
#include "foundation/BVUtilFile.h"
#include "foundation/CBaseFile.h"

#include <unzip.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

const char* const kTag = "CMiniZip";
// Entries are copied in pieces of this size: no entry is held whole in memory.
constexpr int kChunk = 256 * 1024;

// Writes the current entry to path through CBaseFile, via path.part; keeps
// it only when every byte arrived and the CRC matched.
bool ExtractCurrent(unzFile zip, const unz_file_info64& info, const std::string& path,
                    std::vector<uint8_t>& buf)
{
    std::string part = path + ".part";
    bool ok = true;
    uint64_t total = 0;
    {
        CBaseFile out(part.c_str(), false, 0);
        if (!out.IsOpen())
            return false;
        for (;;) {
            int n = unzReadCurrentFile(zip, buf.data(), (unsigned)buf.size());
            if (n < 0) {
                ok = false;
                break;
            }
            if (n == 0)
                break;
            if (out.Write(buf.data(), n) != n) {
                ok = false;
                break;
            }
            total += (uint64_t)n;
        }
        ok = ok && total == info.uncompressed_size;
    }
    // Closing answers UNZ_CRCERROR once the whole entry was read with a bad CRC.
    int closed = unzCloseCurrentFile(zip);
    if (closed == UNZ_CRCERROR) {
        BVLOGW_AT(nullptr, kTag, "The entry %s failed its CRC check!", path.c_str());
        ok = false;
    } else if (closed != UNZ_OK) {
        ok = false;
    }
    if (ok && rename(part.c_str(), path.c_str()) != 0)
        ok = false;
    if (!ok)
        unlink(part.c_str());
    return ok;
}

}  // namespace

std::string CMiniZip::SafeEntryName(const char* name)
{
    if (name == nullptr || name[0] == 0)
        return std::string();
    std::string norm(name);
    for (char& c : norm) {
        if (c == '\\')
            c = '/';
    }
    if (norm[0] == '/' || (norm.size() >= 2 && norm[1] == ':'))
        return std::string();
    size_t i = 0;
    while (i <= norm.size()) {
        size_t j = norm.find('/', i);
        if (j == std::string::npos)
            j = norm.size();
        if (norm.compare(i, j - i, "..") == 0)
            return std::string();
        i = j + 1;
    }
    return norm;
}

BVResult CMiniZip::Unzip(const char* archive, const char* folder, const char* single)
{
    if (archive == nullptr)
        return BV_ERR_BADARG;
    std::string prefix;
    if (folder != nullptr) {
        prefix = folder;
    } else {
        const char* slash = strrchr(archive, '/');
        const char* dot = slash != nullptr ? strrchr(slash, '.') : nullptr;
        if (slash == nullptr || dot == nullptr)
            return BV_ERR_BADARG;
        prefix.assign(archive, (size_t)(dot - archive));
        prefix += '/';
    }
    if ((int)prefix.size() > kMaxPrefix)
        return BV_ERR_BADARG;

    unzFile zip = unzOpen64(archive);
    if (zip == nullptr) {
        BVLOGI_AT(nullptr, kTag, "The unzio file: %s failed!", archive);
        return BV_ERR_FAILED;
    }
    unz_global_info64 global;
    if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) {
        BVLOGI_AT(nullptr, kTag, "The unzGetGlobalInfo file: %s failed!", archive);
        unzClose(zip);
        return BV_ERR_FAILED;
    }
    if (unzGoToFirstFile(zip) != UNZ_OK) {
        BVLOGI_AT(nullptr, kTag, "The unzGoToFirstFile file: %s failed!", archive);
        unzClose(zip);
        return BV_ERR_FAILED;
    }

    std::vector<uint8_t> buf(kChunk);
    char rawName[kMaxName + 2];
    do {
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(zip, &info, rawName, sizeof(rawName), nullptr, 0, nullptr, 0) != UNZ_OK)
            continue;
        if (info.size_filename > (uLong)kMaxName) {
            // A cut name would name another file.
            BVLOGW_AT(nullptr, kTag, "The entry name is too long, skipped!");
            continue;
        }
        rawName[info.size_filename] = 0;
        if (rawName[0] == 0)
            continue;
        std::string name = SafeEntryName(rawName);
        if (name.empty()) {
            BVLOGW_AT(nullptr, kTag, "The entry %s leaves the target, skipped!", rawName);
            continue;
        }
        if (name.back() == '/') {
            MakeDirs((prefix + name).c_str());
            continue;
        }
        std::string out = prefix + name;
        size_t lastSlash = name.rfind('/');
        if (single == nullptr) {
            // Hidden files inside folders are dropped; top-level ones are kept.
            if (lastSlash != std::string::npos && name[lastSlash + 1] == '.')
                continue;
            // Resource forks stay out unless the archive names their folder.
            bool fork = lastSlash != std::string::npos &&
                        name.substr(0, name.find('/')).find("_MACOS") != std::string::npos;
            size_t cut = out.rfind('/');
            if (!fork && cut != std::string::npos && cut > 0)
                MakeDirs(out.substr(0, cut).c_str());
        }
        if (unzOpenCurrentFile(zip) != UNZ_OK) {
            BVLOGI_AT(nullptr, kTag, "The unzOpenCurrentFile file: %s failed!", rawName);
            continue;
        }
        ExtractCurrent(zip, info, single != nullptr ? std::string(single) : out, buf);
    } while (unzGoToNextFile(zip) == UNZ_OK);
    unzClose(zip);
    return BV_OK;
}
