#include "foundation/CMiniZip.h"

#include "foundation/BVLog.h"
#include "foundation/BVSettings.h"
#include "foundation/BVUtilFile.h"
#include "foundation/CBaseFile.h"

#include <unzip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const char* const kTag = "CMiniZip";
// Entries are copied in pieces of this size: no entry is held whole in memory.
constexpr int kChunk = 256 * 1024;

// Default of "unzip_max_bytes": far above any resource or font package, far
// below what a small archive of highly compressed zeros can expand to.
constexpr int64_t kDefaultMaxBytes = 2ll << 30;

enum class Extract { kOk, kSkipped, kOverCap };

// Writes the current entry to path via path.part, under the scramble rule
// of CBaseFile; keeps it only when every byte arrived and the CRC matched.
// The part file is created afresh and never through a symbolic link; the
// rename replaces a link at path instead of following it. budget: bytes
// the archive may still write, lowered by what this entry wrote.
Extract ExtractCurrent(unzFile zip, const unz_file_info64& info, const std::string& path, std::vector<uint8_t>& buf,
                       uint64_t& budget)
{
    std::string part = path + ".part";
    if (info.uncompressed_size > budget) {
        unzCloseCurrentFile(zip);
        return Extract::kOverCap;
    }
    unlink(part.c_str());
    int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        unzCloseCurrentFile(zip);
        return Extract::kSkipped;
    }
    const bool scramble = CBaseFile::ShouldScramble(part.c_str());
    bool ok = true;
    bool over = false;
    uint64_t total = 0;
    for (;;) {
        int n = unzReadCurrentFile(zip, buf.data(), (unsigned)buf.size());
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        if (total + (uint64_t)n > budget) {
            ok = false;
            over = true;
            break;
        }
        if (scramble)
            CBaseFile::Scramble(buf.data(), (size_t)n);
        for (int done = 0; ok && done < n;) {
            ssize_t w = write(fd, buf.data() + done, (size_t)(n - done));
            if (w <= 0)
                ok = false;
            else
                done += (int)w;
        }
        if (!ok)
            break;
        total += (uint64_t)n;
    }
    ok = close(fd) == 0 && ok && total == info.uncompressed_size;
    budget -= std::min(budget, total);
    // Closing answers UNZ_CRCERROR once the whole entry was read with a bad CRC.
    int closed = unzCloseCurrentFile(zip);
    if (closed == UNZ_CRCERROR) {
        BVLOGW_AT(nullptr, kTag, "The entry %s failed its CRC check!", path.c_str());
        ok = false;
    } else if (closed != UNZ_OK && !over) {
        ok = false;
    }
    if (ok && rename(part.c_str(), path.c_str()) != 0)
        ok = false;
    if (!ok)
        unlink(part.c_str());
    return over ? Extract::kOverCap : ok ? Extract::kOk : Extract::kSkipped;
}

// Creates root/rel folder by folder. False when a part of it that exists is
// a symbolic link or not a folder: the archive may not write through it.
bool MakeDirsInside(const std::string& root, const std::string& rel, bool create)
{
    std::string path = root;
    size_t i = 0;
    while (i < rel.size()) {
        size_t j = rel.find('/', i);
        if (j == std::string::npos)
            j = rel.size();
        if (j > i) {
            path += "/" + rel.substr(i, j - i);
            struct stat st;
            if (lstat(path.c_str(), &st) == 0) {
                if (!S_ISDIR(st.st_mode))
                    return false;
            } else if (!create || (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)) {
                return !create;
            }
        }
        i = j + 1;
    }
    return true;
}

// The real path of a folder, or empty.
std::string RealPath(const std::string& path)
{
    char* real = realpath(path.empty() ? "." : path.c_str(), nullptr);
    if (real == nullptr)
        return std::string();
    std::string out(real);
    free(real);
    return out;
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
    return HasParentSegment(norm) ? std::string() : norm;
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
    uint64_t budget = (uint64_t)std::max<int64_t>(GetSettingInt("unzip_max_bytes", kDefaultMaxBytes), 0);
    // Every file goes below the target's real folder, whatever links lie inside it.
    // root: the folder that holds the prefix's last part (normally the prefix
    // itself, which ends in '/'); lead: the part of the prefix after it.
    size_t cut = prefix.rfind('/');
    std::string root = cut == std::string::npos ? "." : cut == 0 ? "/" : prefix.substr(0, cut);
    std::string lead = cut == std::string::npos ? prefix : prefix.substr(cut + 1);
    if (single == nullptr)
        MakeDirs(root.c_str());
    std::string realRoot = single == nullptr ? RealPath(root) : std::string();
    bool overCap = false;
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
            if (single == nullptr && !MakeDirsInside(root, lead + name, true))
                BVLOGW_AT(nullptr, kTag, "The entry %s goes through a link, skipped!", rawName);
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
            std::string rel = lead + name;
            size_t relSlash = rel.rfind('/');
            std::string dir = relSlash != std::string::npos ? rel.substr(0, relSlash) : std::string();
            if (!MakeDirsInside(root, dir, !fork)) {
                BVLOGW_AT(nullptr, kTag, "The entry %s goes through a link, skipped!", rawName);
                continue;
            }
            std::string realDir = RealPath(dir.empty() ? root : root + "/" + dir);
            if (realDir.empty())
                continue;   // a folder that was not to be made
            if (realRoot.empty() ||
                (realDir != realRoot && realDir.compare(0, realRoot.size() + 1, realRoot + "/") != 0)) {
                BVLOGW_AT(nullptr, kTag, "The entry %s leaves the target, skipped!", rawName);
                continue;
            }
        }
        if (unzOpenCurrentFile(zip) != UNZ_OK) {
            BVLOGI_AT(nullptr, kTag, "The unzOpenCurrentFile file: %s failed!", rawName);
            continue;
        }
        if (ExtractCurrent(zip, info, single != nullptr ? std::string(single) : out, buf, budget) ==
            Extract::kOverCap) {
            BVLOGE_AT(nullptr, kTag, "The archive %s expands beyond %lld bytes, stopped!", archive,
                      (long long)GetSettingInt("unzip_max_bytes", kDefaultMaxBytes));
            overCap = true;
            break;
        }
    } while (unzGoToNextFile(zip) == UNZ_OK);
    unzClose(zip);
    return overCap ? BV_ERR_FAILED : BV_OK;
}
