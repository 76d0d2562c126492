/*
 * Finds the shipped resources from the running executable's own path and prepares the application
 * folder. BVPrepareStart works in a fixed order: the font must exist, the target must be a folder
 * or become one, then the font is copied in. The first two end the start, while a failed copy only
 * warns.
 */
#include "app/main/BVAppStart.h"

#include "foundation/BVUtilFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace {

bool IsFolder(const std::string& strPath)
{
    struct stat st;
    return stat(strPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& strPath)
{
    struct stat st;
    return stat(strPath.c_str(), &st) == 0;
}

// Byte copy through a temporary name, so a half copy never passes for the font.
bool CopyPlain(const std::string& strFrom, const std::string& strTo)
{
    std::ifstream in(strFrom, std::ios::binary);
    std::string strTmp = strTo + ".tmp";
    std::ofstream out(strTmp, std::ios::binary | std::ios::trunc);
    if (!in || !out)
        return false;
    out << in.rdbuf();
    out.close();
    // The close has flushed the last bytes, so a full disk shows up in this test; the temporary
    // file is then removed.
    if (!out || std::rename(strTmp.c_str(), strTo.c_str()) != 0) {
        std::remove(strTmp.c_str());
        return false;
    }
    return true;
}

}  // namespace

std::string BVResourceFolder()
{
    char szPath[4096];
    ssize_t n = readlink("/proc/self/exe", szPath, sizeof(szPath) - 1);
    if (n <= 0)
        return "resources/";
    // readlink adds no terminating zero, so the length it returns bounds the string.
    std::string strExe(szPath, size_t(n));
    size_t nSlash = strExe.rfind('/');
    return (nSlash == std::string::npos ? std::string() : strExe.substr(0, nSlash + 1)) + "resources/";
}

int BVPrepareStart(const std::string& strResources, const std::string& strAppFolder)
{
    std::string strFont = strResources + "hanzi.ttf";
    if (!Exists(strFont)) {
        std::fprintf(stderr, "Error: DAT file not found in resources\n");
        return 1;
    }
    std::string strFolder = strAppFolder;
    // A lone "/" is kept; "/data/app//" becomes "/data/app".
    while (strFolder.size() > 1 && strFolder.back() == '/')
        strFolder.pop_back();
    if (Exists(strFolder) && !IsFolder(strFolder)) {
        std::fprintf(stderr, "Error: %s is not a folder\n", strFolder.c_str());
        return 1;
    }
    // The folder test after MakeDirs decides, not its return value.
    if (!Exists(strFolder) && (MakeDirs((strFolder + "/").c_str()), !IsFolder(strFolder))) {
        std::fprintf(stderr, "Error: cannot create the folder %s\n", strFolder.c_str());
        return 1;
    }
    std::string strCopy = strFolder + "/hanzi.ttf";
    // A copy that is already there is kept as it is.
    if (!Exists(strCopy) && !CopyPlain(strFont, strCopy))
        std::fprintf(stderr, "Warning: the font could not be copied to %s\n", strCopy.c_str());
    return 0;
}
