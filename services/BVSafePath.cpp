/*
 * Turns paths and names sent by a peer into local ones. A request path is checked twice, first
 * segment by segment as text and then by its real location on disk, while a file name is only
 * rewritten as text and never looked up.
 */
#include "services/BVSafePath.h"

#include <climits>
#include <cstdlib>

namespace {
std::string RealPath(const std::string& path)
{
    char buf[PATH_MAX];
    if (!realpath(path.c_str(), buf))
        return std::string();
    return buf;
}
}  // namespace

std::string ResolveUnderRoot(const std::string& root, const std::string& urlPath)
{
    // The file system calls stop at a NUL, so the path looked up would differ from the one checked
    // here.
    if (root.empty() || urlPath.find('\0') != std::string::npos)
        return std::string();
    std::string rel;
    size_t pos = 0;
    while (pos < urlPath.size()) {
        size_t slash = urlPath.find('/', pos);
        if (slash == std::string::npos)
            slash = urlPath.size();
        std::string seg = urlPath.substr(pos, slash - pos);
        pos = slash + 1;
        if (seg.empty())
            continue;
        if (seg[0] == '.' || seg[0] == '$')
            return std::string();
        rel += '/';
        rel += seg;
    }
    std::string base = root;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    std::string realRoot = RealPath(base);
    std::string realPath = RealPath(base + rel);
    if (realRoot.empty() || realPath.empty())
        return std::string();
    if (realPath != realRoot) {
        // The added '/' keeps a sibling from matching: with root /srv/www, /srv/www2/a would pass
        // a bare prefix test. A root of "/" already ends in one.
        std::string prefix = realRoot == "/" ? realRoot : realRoot + "/";
        if (realPath.compare(0, prefix.size(), prefix) != 0)
            return std::string();
    }
    // The path as asked for, links not followed and repeated '/' folded: "a//b" gives base +
    // "/a/b".
    return rel.empty() ? base : base + rel;
}

std::string MakeSafeFileName(const std::string& name, const std::string& fallback)
{
    size_t cut = name.find_last_of("/\\");
    std::string out = cut == std::string::npos ? name : name.substr(cut + 1);
    for (char& c : out) {
        if ((unsigned char)c < 0x20 || c == 0x7F)
            c = '_';
    }
    if (!out.empty() && out[0] == '.')
        out[0] = '_';
    return out.empty() ? fallback : out;
}
