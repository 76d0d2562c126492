// The resource-download view's developer file list: every file of the files
// folder with its size, time and MD5, in the shape the app_files table takes.
#include "app/update/CViewDavaDownProg.h"

#include "foundation/BVDefine.h"
#include "foundation/BVSettings.h"
#include "foundation/BVUtilFile.h"

#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Reads in 64 KiB pieces, so a large package never has to fit in memory. A file that cannot be
// opened gives an empty string, while an empty file still gives a full digest, that of no bytes.
std::string Md5Of(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::string();
    EVP_MD_CTX* pCtx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(pCtx, EVP_md5(), nullptr);
    char buf[64 * 1024];
    // The last read usually falls short and fails the stream, yet gcount() still holds the bytes
    // that arrived; without the second test that tail would be missing from the digest.
    while (in.read(buf, sizeof buf) || in.gcount() > 0)
        EVP_DigestUpdate(pCtx, buf, (size_t)in.gcount());
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int nLen = 0;
    EVP_DigestFinal_ex(pCtx, md, &nLen);
    EVP_MD_CTX_free(pCtx);
    static const char kHex[] = "0123456789abcdef";
    std::string strHex;
    for (unsigned int i = 0; i < nLen; ++i) {
        // High half first: the byte 0x3f adds '3' and then 'f'.
        strHex += kHex[md[i] >> 4];
        strHex += kHex[md[i] & 15];
    }
    return strHex;
}

void AddNumber(CJsonNode* pNode, const char* szName, int64_t nValue)
{
    pNode->AppendItem(new CJsonItem(szName, std::to_string((long long)nValue), BV_JSON_NUMBER));
}

}  // namespace

std::string CViewDavaDownProg::FilesFolder()
{
    std::string strFolder = GetSetting("app_files_folder", (GetDocumentsFolder() + "/temp/appfiles/").c_str());
    // MakeFileList appends a file name to this folder and AddFolderFiles cuts it off as a prefix,
    // so both need the closing slash.
    if (!strFolder.empty() && strFolder.back() != '/')
        strFolder += '/';
    return strFolder;
}

int32_t CViewDavaDownProg::MakeFileList()
{
    std::string strRoot = FilesFolder();
    std::error_code ec;
    if (!fs::is_directory(strRoot, ec))
        return BV_ERR_NOTHANDLED;
    CDornJson doc;
    CJsonNode* pRoot = doc.Parse("{}", 2);
    doc.AddItem(pRoot, "table", "app_files");
    doc.AddItem(pRoot, "field", "file");
    CJsonNode* pRecord = doc.AddNode(pRoot, "record", BV_JSON_ARRAY);
    AddFolderFiles(strRoot, pRecord);
    return doc.SaveFile((strRoot + "app_files.json").c_str(), true) >= 0 ? BV_OK : BV_ERR_FAILED;
}

int32_t CViewDavaDownProg::AddFolderFiles(const std::string& strFolder, CJsonNode* pRecord)
{
    if (pRecord == nullptr)
        return BV_ERR_BADARG;
    std::string strRoot = FilesFolder();
    std::error_code ec;
    std::vector<fs::path> lstFile;
    // The list file itself is left out, or a second run would list the result of the first. The
    // error-code forms end the loop on a failing folder instead of throwing.
    for (fs::directory_iterator it(strFolder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && it->path().filename() != "app_files.json")
            lstFile.push_back(it->path());
    // Directory order is unspecified; sorting makes two runs over the same files give the same
    // rows.
    std::sort(lstFile.begin(), lstFile.end());
    for (const fs::path& path : lstFile) {
        CJsonNode* pRow = pRecord->AddChild(nullptr, BV_JSON_OBJECT);
        std::string strName = path.string();
        // With the root "/a/", "/a/x/b.zip" is listed as "x/b.zip"; a path outside the root stays
        // whole.
        if (strName.compare(0, strRoot.size(), strRoot) == 0)
            strName = strName.substr(strRoot.size());
        pRow->AppendItem(new CJsonItem("file", strName, BV_JSON_STRING));
        // On failure file_size returns the largest unsigned value, which the cast turns into -1.
        AddNumber(pRow, "size", (int64_t)fs::file_size(path, ec));
        struct stat st {};
        AddNumber(pRow, "time", stat(path.c_str(), &st) == 0 ? (int64_t)st.st_mtime : 0);
        pRow->AppendItem(new CJsonItem("md5", Md5Of(path), BV_JSON_STRING));
        AddNumber(pRow, "type", path.filename().string().find(".zip") != std::string::npos ? 1 : 0);
    }
    return (int32_t)lstFile.size();
}
