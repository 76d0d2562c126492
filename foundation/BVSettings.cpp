/*
 * Reads and writes key/value settings held in one JSON file, with environment variables taking
 * precedence on reads. GetSetting checks the key, then the environment, then the map from
 * CurrentValues, which parses the file again only when its path, size or modification time differs
 * from the cached state. SetSetting rewrites the whole file from that map and then invalidates the
 * cache. The mutex covers both the cache and the rewrite.
 */
#include "foundation/BVSettings.h"

#include "foundation/BVUtilFile.h"
#include "foundation/CDornJson.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace {

// Guards g_cache. It is not recursive, so code running under it must not call GetSetting or
// SetSetting.
std::mutex g_lockSettings;

// Cached file content, reloaded when the file changes.
struct SettingsCache
{
    std::string path;
    int64_t size = -1;
    int64_t mtimeNs = -1;
    std::map<std::string, std::string> values;
};
SettingsCache g_cache;

// Upper case is refused, which also keeps two keys from sharing one variable: EnvName would turn
// "host" and "HOST" into the same name.
bool ValidKey(const char* key)
{
    if (key == nullptr || key[0] == 0)
        return false;
    for (const char* p = key; *p != 0; ++p) {
        char c = *p;
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    }
    return true;
}

bool ReadPlain(const std::string& path, std::string& out)
{
    FILE* fp = fopen(path.c_str(), "rb");
    if (fp == nullptr)
        return false;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), fp)) > 0)
        out.append(buf, n);
    fclose(fp);
    return true;
}

void ParseValues(const std::string& text, std::map<std::string, std::string>& values)
{
    values.clear();
    CDornJson doc;
    if (doc.Parse(text.data(), (int)text.size()) == nullptr)
        return;
    for (const CJsonItem* item : doc.GetRoot()->Items()) {
        std::string name = item->m_bRawName ? CDornJson::UnescapeText(item->m_strName) : item->m_strName;
        std::string value = item->m_bRawValue && (item->m_nType & BV_JSON_STRING)
                                ? CDornJson::UnescapeText(item->m_strValue)
                                : item->m_strValue;
        values[name] = value;
    }
}

// Caller holds g_lockSettings.
const std::map<std::string, std::string>& CurrentValues()
{
    std::string path = GetSettingsPath();
    struct stat st;
    int64_t size = -1, mtime = -1;
    if (stat(path.c_str(), &st) == 0) {
        size = (int64_t)st.st_size;
        mtime = (int64_t)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    }
    // A missing file counts as size -1 and time -1, so its disappearance empties the map too. The
    // returned reference is the cache itself and may be used only while the lock is held.
    if (path != g_cache.path || size != g_cache.size || mtime != g_cache.mtimeNs) {
        g_cache.path = path;
        g_cache.size = size;
        g_cache.mtimeNs = mtime;
        g_cache.values.clear();
        std::string text;
        if (size >= 0 && ReadPlain(path, text))
            ParseValues(text, g_cache.values);
    }
    return g_cache.values;
}

std::string EnvName(const char* key)
{
    std::string name = "OLVAR_";
    for (const char* p = key; *p != 0; ++p)
        name += (*p >= 'a' && *p <= 'z') ? (char)(*p - 'a' + 'A') : *p;
    return name;
}

bool WriteFile0600(const std::string& path, const std::string& text)
{
    std::string tmp = path + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    fchmod(fd, 0600);  // a stale .tmp may carry other bits
    bool ok = true;
    size_t done = 0;
    while (ok && done < text.size()) {
        // write may take just part of the text or be interrupted by a signal; the loop resumes at
        // done.
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += (size_t)n;
    }
    // Synced before the rename, so that the final name does not come to point at data still
    // unwritten. The temporary file lies in the same folder, which lets rename replace the old
    // file in one step.
    ok = ok && fsync(fd) == 0;
    ok = (close(fd) == 0) && ok;
    if (ok)
        ok = rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok)
        unlink(tmp.c_str());
    return ok;
}

}  // namespace

std::string GetSettingsPath()
{
    const char* xdg = getenv("XDG_CONFIG_HOME");
    std::string base;
    if (xdg != nullptr && xdg[0] == '/')
        base = xdg;
    else
        base = GetHomeFolder() + "/.config";
    return base + "/olvarvideo/settings.json";
}

std::string GetSetting(const char* key, const char* def)
{
    const char* fallback = def != nullptr ? def : "";
    if (!ValidKey(key))
        return fallback;
    const char* env = getenv(EnvName(key).c_str());
    // A variable set to the empty string still overrides the file.
    if (env != nullptr)
        return env;
    std::lock_guard<std::mutex> lock(g_lockSettings);
    const auto& values = CurrentValues();
    auto it = values.find(key);
    return it != values.end() ? it->second : std::string(fallback);
}

int64_t GetSettingInt(const char* key, int64_t def)
{
    std::string text = GetSetting(key, "");
    if (text.empty())
        return def;
    // strtoll sets errno on overflow but does not clear it beforehand. "42 " gives 42, while "42x"
    // or 99999999999999999999 gives def.
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(text.c_str(), &end, 10);
    while (end != nullptr && (*end == ' ' || *end == '\t'))
        ++end;
    if (errno != 0 || end == text.c_str() || (end != nullptr && *end != 0))
        return def;
    return (int64_t)v;
}

bool SetSetting(const char* key, const char* value)
{
    if (!ValidKey(key))
        return false;
    // Held from the read to the rewrite, so two threads storing different keys cannot drop each
    // other's change.
    std::lock_guard<std::mutex> lock(g_lockSettings);
    std::string path = GetSettingsPath();
    std::string folder = path.substr(0, path.rfind('/'));
    MakeDirs(folder.c_str());
    // Rebuild from the values read, so keys others wrote survive.
    std::map<std::string, std::string> values = CurrentValues();
    values[key] = value != nullptr ? value : "";
    CDornJson doc;
    for (const auto& kv : values)
        doc.AddItem(nullptr, kv.first.c_str(), kv.second.c_str());
    int len = 0;
    const char* text = doc.Serialize(nullptr, &len, true);
    if (!WriteFile0600(path, std::string(text, (size_t)len) + "\n"))
        return false;
    // A rewrite of equal size could carry the same file time as the cached state; an empty path
    // makes the next comparison fail regardless.
    g_cache.path.clear();  // reload on the next read
    return true;
}
