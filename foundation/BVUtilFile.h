// Application and user folders, existence checks, folder creation, whole-file
// reading and writing, line splitting, comparisons, clipboard and login name.
// Buffer forms clear the buffer first and refuse (BV_ERR_OVERFLOW, empty
// buffer) a text that does not fit: a cut path would name another file.
#pragma once

#include <cstdint>
#include <string>

// Standard folder ids of GetSysFolderPath.
#define BV_FOLDER_MUSIC     13
#define BV_FOLDER_MOVIES    14
#define BV_FOLDER_PICTURES  15
#define BV_FOLDER_DOWNLOADS 32

// Longest path the folder helpers accept.
constexpr int kMaxPathLen = 2047;

// <documents>/olvarvideo/ (documents: XDG_DOCUMENTS_DIR, else $HOME/Documents).
std::string GetAppFolder();
int GetAppFolderPath(char* buf, int size);
int GetAppFolder(char* buf, int size);
int GetAppFilePath(char* buf, int size, const char* name);
std::string GetAppFilePath(const std::string& name);

// "resources/" beside the running executable (with the slash); empty when
// the executable's path cannot be read.
std::string GetResourceFolder();

// The user's home folder and documents folder (no trailing slash).
std::string GetHomeFolder();
std::string GetDocumentsFolder();

// 13 music, 14 movies, 15 pictures, 32 downloads, else the application folder.
std::string GetSysFolder(int id);
int GetSysFolderPath(char* buf, int size, int id);
int GetSysFolder(char* buf, int size, int id);
// A standard folder inside a container below home names the user's real
// folder: home + "/" + last component + "/".
std::string RebuildUserFolder(const std::string& answer, const std::string& home);

bool FileExists(const char* path);
// Whether a '/'-separated name has a ".." segment, which would climb out of
// the folder it is joined to.
bool HasParentSegment(const std::string& name);
// Creates every missing folder along path (backslashes read as '/'); answers
// whether the path existed before. Paths longer than kMaxPathLen create nothing.
bool MakeDirs(const char* path);

// Whole-file helpers: relative names are taken below the application folder.
// ReadWholeFile hands a new[]'d buffer (size + 1, zero-terminated) to the caller.
int64_t ReadWholeFile(const char* name, char** out);
int64_t WriteWholeFile(const char* name, const void* data, int64_t length);
std::string ResolveAppPath(const char* name);

// First line of text within count chars; answers the chars consumed.
int ReadLine(const char* text, int count, char* buf, int size);
// 0 when equal ignoring case up to the end of the shorter text; 1 otherwise or for null.
int StrNoCaseEqual(const char* a, const char* b);

// Clipboard: the window host registers the real pasteboard at start-up.
struct BVPasteboardHooks
{
    int (*setText)(const char* text);
    int (*getText)(char* buf, int size);
};
void SetPasteboardHooks(const BVPasteboardHooks* hooks);
int SetClipboardText(const char* text, int length);
int GetClipboardText(char* buf, int size);
int SetPasteboardText(const char* text);
int GetPasteboardText(char* buf, int size);

int GetLoginName(char* buf, int size);
