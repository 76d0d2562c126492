/*
 * Looks up folders and moves files, lines, clipboard text and names between the system and the
 * caller. Folder answers start at the home folder and the desktop's user-dirs.dirs; the
 * application folder hangs below the documents folder, and whole-file reads and writes resolve
 * their names against it. The char-buffer folder getters build a std::string first and copy it
 * through one bounded helper. Clipboard text goes to registered hooks, or to a string kept in this
 * process and guarded by a mutex when there is no matching hook.
 */
#include "foundation/BVUtilFile.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include "foundation/BVDefine.h"

namespace {

constexpr int64_t kMaxWholeFile = 0x7FFFFFFF;  // whole-file loads stay below 2 GiB

// The refusal at equal length leaves room for the terminator: a 10-character path needs size 11,
// and size 10 answers BV_ERR_OVERFLOW with an empty buffer.
int CopyToBuf(char* buf, int size, const std::string& text)
{
    if (!buf || size <= 0)
        return BV_ERR_BADARG;
    buf[0] = 0;
    if ((int64_t)text.size() >= size)
        return BV_ERR_OVERFLOW;
    std::memcpy(buf, text.c_str(), text.size() + 1);
    return BV_OK;
}

// Line ends and blanks go first, so that the closing quote is the last character when the pair is
// tested. A lone quote stays, because a pair needs two characters.
std::string Unquote(std::string v)
{
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r' || v.back() == ' '))
        v.pop_back();
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
        v = v.substr(1, v.size() - 2);
    return v;
}

// Reads KEY="$HOME/..." from user-dirs.dirs; empty when absent.
std::string XdgUserDir(const char* key)
{
    std::string home = GetHomeFolder();
    // An XDG_CONFIG_HOME that is set but empty counts as unset.
    const char* cfg = std::getenv("XDG_CONFIG_HOME");
    std::string file = (cfg && *cfg) ? std::string(cfg) : home + "/.config";
    file += "/user-dirs.dirs";
    std::ifstream in(file);
    std::string line;
    // The '=' belongs to the prefix, so a longer key that starts the same way does not match.
    std::string prefix = std::string(key) + "=";
    while (std::getline(in, line)) {
        size_t p = line.find_first_not_of(" \t");
        // The key must be the first thing after the indent, which also passes over lines commented
        // out with '#'.
        if (p == std::string::npos || line.compare(p, prefix.size(), prefix) != 0)
            continue;
        std::string v = Unquote(line.substr(p + prefix.size()));
        // With home /home/u, "$HOME/Videos" becomes /home/u/Videos.
        if (v.compare(0, 5, "$HOME") == 0)
            v = home + v.substr(5);
        // The first line with the key decides. A value that is not absolute gives an empty answer,
        // and UserDirOr then takes its fallback.
        if (v.empty() || v[0] != '/')
            return std::string();
        // Callers add their own slash, so trailing ones are dropped; a bare "/" is kept.
        while (v.size() > 1 && v.back() == '/')
            v.pop_back();
        return v;
    }
    return std::string();
}

std::string UserDirOr(const char* key, const char* fallback)
{
    std::string d = XdgUserDir(key);
    return d.empty() ? GetHomeFolder() + "/" + fallback : d;
}

// Guards g_pasteLocal only. The hooks pointer is atomic and is read without this lock, so a hook
// runs with the mutex free.
std::mutex g_pasteMutex;
std::string g_pasteLocal;
std::atomic<const BVPasteboardHooks*> g_pasteHooks{nullptr};

}  // namespace

// An empty HOME is treated like a missing one; then the password database is asked, and /tmp is
// the last resort, so the answer is usable as a path prefix.
std::string GetHomeFolder()
{
    const char* h = std::getenv("HOME");
    if (h && *h)
        return h;
    struct passwd* pw = getpwuid(getuid());
    return (pw && pw->pw_dir) ? pw->pw_dir : "/tmp";
}

std::string GetDocumentsFolder()
{
    return UserDirOr("XDG_DOCUMENTS_DIR", "Documents");
}

std::string GetAppFolder()
{
    return GetDocumentsFolder() + "/olvarvideo/";
}

int GetAppFolderPath(char* buf, int size)
{
    return CopyToBuf(buf, size, GetAppFolder());
}

int GetAppFolder(char* buf, int size)
{
    return GetAppFolderPath(buf, size);
}

std::string GetResourceFolder()
{
    char exe[PATH_MAX];
    // readlink does not terminate its result, so one byte is held back for the zero written at
    // exe[n]. An executable /opt/x/player gives /opt/x/resources/.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n <= 0)
        return std::string();
    exe[n] = 0;
    std::string dir(exe);
    size_t slash = dir.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    return dir.substr(0, slash + 1) + "resources/";
}

std::string GetAppFilePath(const std::string& name)
{
    return GetAppFolder() + name;
}

int GetAppFilePath(char* buf, int size, const char* name)
{
    if (!name) {
        // Copying an empty text clears the caller's buffer before the refusal, as the other
        // failures do.
        CopyToBuf(buf, size, std::string());
        return BV_ERR_BADARG;
    }
    return CopyToBuf(buf, size, GetAppFilePath(std::string(name)));
}

// For home /home/u, /home/u/box/Music becomes /home/u/Music/, while /data/Music lies outside and
// only gains its slash.
std::string RebuildUserFolder(const std::string& answer, const std::string& home)
{
    std::string a = answer;
    while (a.size() > 1 && a.back() == '/')
        a.pop_back();
    std::string h = home;
    while (h.size() > 1 && h.back() == '/')
        h.pop_back();
    size_t slash = a.rfind('/');
    std::string last = slash == std::string::npos ? a : a.substr(slash + 1);
    // The '/' right after the home part is required; without it /home/u2/Music would count as
    // lying below /home/u.
    if (!h.empty() && a.size() > h.size() && a.compare(0, h.size(), h) == 0 && a[h.size()] == '/')
        return h + "/" + last + "/";
    return a + "/";
}

std::string GetSysFolder(int id)
{
    const char* key = nullptr;
    const char* fallback = nullptr;
    switch (id) {
    case BV_FOLDER_MUSIC: key = "XDG_MUSIC_DIR"; fallback = "Music"; break;
    case BV_FOLDER_MOVIES: key = "XDG_VIDEOS_DIR"; fallback = "Videos"; break;
    case BV_FOLDER_PICTURES: key = "XDG_PICTURES_DIR"; fallback = "Pictures"; break;
    case BV_FOLDER_DOWNLOADS: key = "XDG_DOWNLOAD_DIR"; fallback = "Downloads"; break;
    default: return GetAppFolder();
    }
    return RebuildUserFolder(UserDirOr(key, fallback), GetHomeFolder());
}

int GetSysFolderPath(char* buf, int size, int id)
{
    return CopyToBuf(buf, size, GetSysFolder(id));
}

int GetSysFolder(char* buf, int size, int id)
{
    return GetSysFolderPath(buf, size, id);
}

// Whole segments are compared, so "a/../b" is caught and "a..b" is not. After the last segment
// nStart becomes size + 1, which ends the loop.
bool HasParentSegment(const std::string& name)
{
    size_t nStart = 0;
    while (nStart <= name.size()) {
        size_t nEnd = name.find('/', nStart);
        if (nEnd == std::string::npos)
            nEnd = name.size();
        if (name.compare(nStart, nEnd - nStart, "..") == 0)
            return true;
        nStart = nEnd + 1;
    }
    return false;
}

// Folders count as existing too. access follows symbolic links, so a link whose target is gone
// reads as absent.
bool FileExists(const char* path)
{
    return path && *path && access(path, F_OK) == 0;
}

bool MakeDirs(const char* path)
{
    if (!path || !*path)
        return false;
    if (FileExists(path))
        return true;
    size_t len = std::strlen(path);
    if (len > (size_t)kMaxPathLen)
        return false;
    std::string p(path, len);
    for (char& c : p)
        if (c == '\\')
            c = '/';
    // A bare name without a separator creates nothing.
    if (p.find('/') == std::string::npos)
        return false;
    // Each prefix that ends at a slash or at the end is created in turn, parents first, since
    // mkdir makes a single level: "/a/b" makes "/a" at i = 2 and "/a/b" at i = 4.
    for (size_t i = 1; i <= p.size(); ++i) {
        if (i == p.size() || p[i] == '/') {
            std::string part = p.substr(0, i);
            if (!part.empty() && part != "/" && access(part.c_str(), F_OK) != 0)
                mkdir(part.c_str(), 0777);
        }
    }
    // False means the path was not there before the call, not that creation failed. The mkdir
    // results are not kept, so a caller who needs the folder must test it with FileExists.
    return false;
}

std::string ResolveAppPath(const char* name)
{
    if (!name)
        return std::string();
    // Absolute names and names with a colon in second place, such as "C:x", pass unchanged. An
    // empty name resolves to the application folder itself.
    if (name[0] == '/' || (name[0] && name[1] == ':'))
        return name;
    return GetAppFolder() + name;
}

// Answers the bytes read, or -1 with *out untouched. An empty file answers 0 and still hands over
// a one-byte buffer that the caller must delete[].
int64_t ReadWholeFile(const char* name, char** out)
{
    if (!name || !out)
        return -1;
    std::string path = ResolveAppPath(name);
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return -1;
    struct stat st;
    // Opening a folder for reading can succeed, so the file type is checked before its size is
    // believed.
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxWholeFile) {
        std::fclose(f);
        return -1;
    }
    int64_t size = st.st_size;
    char* data = new (std::nothrow) char[size + 1];
    if (!data) {
        std::fclose(f);
        return -1;
    }
    size_t got = std::fread(data, 1, (size_t)size, f);
    std::fclose(f);
    // The terminator follows the bytes really read, which may be fewer than the size reported
    // earlier.
    data[got] = 0;
    *out = data;
    return (int64_t)got;
}

int64_t WriteWholeFile(const char* name, const void* data, int64_t length)
{
    if (!name || length < 0 || (!data && length > 0))
        return -1;
    std::string path = ResolveAppPath(name);
    // "wb" empties an existing file at once, so a write that fails later does not leave the old
    // content behind.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return -1;
    size_t put = length > 0 ? std::fwrite(data, 1, (size_t)length, f) : 0;
    // fclose flushes what is still buffered, so a full disk may only show here. It stands first in
    // the condition so that the file is closed after a short write too.
    bool ok = std::fclose(f) == 0 && (int64_t)put == length;
    return ok ? length : -1;
}

// The answer includes the line ending, so a caller steps through a text by adding it: "ab\r\ncd"
// with count 6 answers 4 and puts "ab" in buf.
int ReadLine(const char* text, int count, char* buf, int size)
{
    if (!text)
        return 0;
    int n = count;
    for (int i = 0; i < count; ++i) {
        if (text[i] == '\n') {
            n = i + 1;
            break;
        }
        if (text[i] == '\r') {
            n = (i + 1 < count && text[i + 1] == '\n') ? i + 2 : i + 1;
            break;
        }
        if (text[i] == 0) {  // the text ended before count
            n = i;
            break;
        }
    }
    // The test uses the length with its ending, so "ab\r\n" needs size 5. When it fails, buf is
    // left as it was and the consumed count is still answered.
    if (buf && n < size) {
        int len = n;
        while (len > 0 && (text[len - 1] == '\r' || text[len - 1] == '\n'))
            --len;
        std::memcpy(buf, text, (size_t)len);
        buf[len] = 0;
    }
    return n;
}

int StrNoCaseEqual(const char* a, const char* b)
{
    if (!a || !b)
        return 1;
    for (; *a && *b; ++a, ++b)
        if (std::tolower((unsigned char)*a) != std::tolower((unsigned char)*b))
            return 1;
    return 0;
}

// Only the pointer is kept, so the hooks object must stay alive as long as clipboard calls can
// happen. Null returns to the local text.
void SetPasteboardHooks(const BVPasteboardHooks* hooks)
{
    g_pasteHooks.store(hooks);
}

int SetClipboardText(const char* text, int /*length*/)
{
    return text ? BV_OK : BV_ERR_BADARG;
}

int GetClipboardText(char* buf, int size)
{
    if (!buf || size <= 0)
        return BV_ERR_BADARG;
    buf[0] = 0;
    return GetPasteboardText(buf, size);
}

int SetPasteboardText(const char* text)
{
    if (!text)
        return BV_ERR_BADARG;
    // The pointer is loaded once, so the test and the call see the same hooks even if another
    // thread registers new ones in between.
    if (const BVPasteboardHooks* h = g_pasteHooks.load(); h && h->setText)
        return h->setText(text);
    std::lock_guard<std::mutex> lock(g_pasteMutex);
    g_pasteLocal = text;
    return BV_OK;
}

int GetPasteboardText(char* buf, int size)
{
    if (!buf || size <= 0)
        return 0;
    buf[0] = 0;
    if (const BVPasteboardHooks* h = g_pasteHooks.load(); h && h->getText)
        return h->getText(buf, size);
    std::lock_guard<std::mutex> lock(g_pasteMutex);
    // Unlike the folder getters, this cuts a long text: "hello" with size 4 gives "hel" and
    // answers 3.
    size_t n = std::min(g_pasteLocal.size(), (size_t)size - 1);
    std::memcpy(buf, g_pasteLocal.data(), n);
    buf[n] = 0;
    return (int)n;
}

int GetLoginName(char* buf, int size)
{
    if (!buf || size <= 0)
        return BV_ERR_BADARG;
    buf[0] = 0;
    const char* name = nullptr;
    if (struct passwd* pw = getpwuid(getuid()))
        name = pw->pw_name;
    if (!name)
        name = std::getenv("USER");
    if (name) {
        // strncpy writes no terminator when the name fills the space, so the last byte is set by
        // hand.
        std::strncpy(buf, name, (size_t)size - 1);
        buf[size - 1] = 0;
    }
    return BV_OK;
}
