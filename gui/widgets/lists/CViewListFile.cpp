/*
 * Fills the row area of a list from one folder, without descending into subfolders. ListFolder
 * drops the old rows, takes name, time and size of each entry that passes the filter, and sorts
 * once at the end.
 */
#include "gui/widgets/lists/CViewListFile.h"

#include "foundation/BVDefine.h"
#include "foundation/BVUtilText.h"
#include "gui/widgets/lists/BVNameSort.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>

namespace fs = std::filesystem;

CViewListFile::CViewListFile(CViewInst* pInst) : CViewList(pInst) {}

std::string CViewListFile::JoinPath(const std::string& strFolder, const std::string& strName)
{
    // An empty folder gives the bare name, which the system then resolves against the working
    // directory.
    if (strFolder.empty() || strFolder.back() == '/')
        return strFolder + strName;
    return strFolder + "/" + strName;
}

int32_t CViewListFile::GetFileTimeText(const std::string& strFolder, const std::string& strName, std::string* pOut)
{
    // Cleared first, so both failure returns leave an empty text. A null pOut is allowed and makes
    // the call a mere check.
    if (pOut != nullptr)
        pOut->clear();
    struct stat st;
    if (stat(JoinPath(strFolder, strName).c_str(), &st) != 0)
        return BV_ERR_FAILED;
    std::tm tmLocal{};
    const time_t t = st.st_mtime;
    if (localtime_r(&t, &tmLocal) == nullptr)
        return BV_ERR_FAILED;
    char szText[64];
    // tm_year counts from 1900: 124 gives 2024 and so "24", while 2005 gives "5".
    std::snprintf(szText, sizeof(szText), "%d-%02d-%02d_%02d:%02d", (tmLocal.tm_year + 1900) % 100, tmLocal.tm_mon + 1,
                  tmLocal.tm_mday, tmLocal.tm_hour, tmLocal.tm_min);
    if (pOut != nullptr)
        *pOut = szText;
    return 0;
}

int32_t CViewListFile::ListFolder(const char* szFolder)
{
    if (m_pItem == nullptr)
        return 0;
    // Emptied and scrolled to the top before the folder is opened, so a failure never leaves the
    // previous folder's rows on show.
    m_pItem->m_lstRow.clear();
    m_pItem->m_nScrollY = 0;
    m_pItem->Invalidate(1, nullptr);
    const std::string strFolder = szFolder != nullptr ? szFolder : "";
    if (strFolder.empty())
        return 0;
    std::error_code ec;
    fs::directory_iterator it(strFolder, ec);
    // The error_code forms do not throw for file system errors. A failure while stepping ends the
    // loop, and the rows read so far are kept and sorted.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code ecEntry;
        // Links followed: a link to a media file lists, a link to a folder does not.
        if (!it->is_regular_file(ecEntry) || ecEntry)
            continue;
        const std::string strName = it->path().filename().string();
        // The last dot decides: "a.b.mp4" is looked up as ".mp4", and a name without a dot is
        // skipped.
        const size_t nDot = strName.rfind('.');
        if (nDot == std::string::npos)
            continue;
        // Case-sensitive, as the filter is written in lower case.
        if (MediaFileFilter.find(strName.substr(nDot)) == std::string::npos)
            continue;
        std::string strTime;
        if (GetFileTimeText(strFolder, strName, &strTime) != 0)
            continue;
        const uintmax_t nSize = it->file_size(ecEntry);
        if (ecEntry)
            continue;
        ListItemRow row;
        row.lstCells = {strName, strTime, GetSizeText((int64_t)nSize)};
        m_pItem->m_lstRow.push_back(std::move(row));
    }
    // The written return type hands out a reference to the first cell, which avoids a string copy
    // for every comparison.
    SortByName(m_pItem->m_lstRow, [](const ListItemRow& row) -> const std::string& { return row.lstCells[0]; });
    return 0;
}
