/*
 * Keeps a list of media links to open and runs a background job that downloads playlists in bulk.
 * Buttons and list events arrive in onCommand, which opens, adds, deletes or selects rows of
 * m_pList; LoadHistory fills those rows when the page is created, and SaveHistory writes them when
 * a link is opened or the close button is used. StartBatch runs BatchWorker on its own thread,
 * where ReadJobs gathers the jobs and a CDownloadHls handles each in turn. The worker leaves its
 * status texts under m_mtStatus, and Draw shows them in the edit field.
 */
#include "app/link/CViewLink.h"

#include "app/link/CDownloadHls.h"
#include "app/main/BVPageRegistry.h"
#include "foundation/BVSettings.h"
#include "foundation/BVUtilFile.h"
#include "foundation/CBaseFile.h"
#include "foundation/CDornJson.h"
#include "gui/CPlayEngn.h"
#include "gui/core/BVViewDefine.h"
#include "gui/widgets/CViewLogInfo.h"
#include "gui/core/CViewInst.h"
#include "gui/widgets/CViewText.h"
#include "gui/widgets/lists/CViewList.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

constexpr int kJobWaitSliceMs = 200;  // the worker looks at the stop flag this often

// Accepts a relative path, sub-folders included: "a/b" can pass, while empty text, "/a", "a\b" and
// "C:a" are refused. Steps up to a parent folder are left to HasParentSegment.
bool SafeFolderName(const std::string& str)
{
    if (str.empty() || str[0] == '/' || str.find('\\') != std::string::npos || str.find(':') != std::string::npos)
        return false;
    return !HasParentSegment(str);
}

// A raw value still carries its JSON escapes, so it is unescaped on reading.
std::string Text(const CJsonItem* pItem)
{
    return pItem->m_bRawValue ? CDornJson::UnescapeText(pItem->m_strValue) : pItem->m_strValue;
}

// A missing member reads as empty text, which SafeFolderName refuses when it is a path.
std::string Member(const CJsonNode* pNode, const char* szName)
{
    const CJsonItem* pItem = pNode->FindItem(szName);
    return pItem != nullptr ? Text(pItem) : std::string();
}

}  // namespace

CViewLink::CViewLink(CViewInst* pInst) : CViewOver(pInst)
{
    m_nKind = BV_VIEW_PAGE;
}

CViewLink::~CViewLink()
{
    // The flag comes before the join, otherwise the join would last until every job is done. The
    // join itself is needed because the worker uses this object's members, and destroying a thread
    // that is still joinable ends the program.
    m_bStop = true;
    if (m_pWorker != nullptr && m_pWorker->joinable())
        m_pWorker->join();
}

std::string CViewLink::BatchListPath()
{
    return GetSetting("link_batch_list", (GetDocumentsFolder() + "/temp/hlsJobs.txt").c_str());
}

std::string CViewLink::BatchJsonPath()
{
    return GetSetting("link_batch_json", (GetDocumentsFolder() + "/temp/hlsJobs.json").c_str());
}

std::string CViewLink::BatchFolder()
{
    std::string str = GetSetting("link_batch_folder", (GetDocumentsFolder() + "/temp/hls/").c_str());
    // ReadJobs appends folder names directly, so the result needs its closing slash: "x/hls"
    // becomes "x/hls/". An empty setting stays empty.
    return str.empty() || str.back() == '/' ? str : str + "/";
}

int32_t CViewLink::ReadProperties(CViewProp* pParent, CJsonNode* pNode)
{
    CViewOver::ReadProperties(pParent, pNode);
    const CJsonItem* pFile = pNode != nullptr ? pNode->FindItem("jsonFile") : nullptr;
    // Only a name that stays below the data folder is taken. While m_strHistFile is empty,
    // LoadHistory and SaveHistory both give BV_ERR_FAILED and touch no file.
    if (pFile != nullptr && !Text(pFile).empty() && SafeFolderName(Text(pFile)))
        m_strHistFile = m_pInst->m_strDataFolder + Text(pFile);
    return 0;
}

int32_t CViewLink::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    // The base class runs first because the child views looked up below have to exist. A lookup
    // gives null when the view is absent or of another type, so users of m_pEdit and m_pList test
    // them.
    int32_t nRet = CViewOver::CreateFromJson(pParent, pNode);
    m_pEdit = dynamic_cast<CViewText*>(FindView("viewEditLink"));
    if (auto* pList = dynamic_cast<CViewList*>(FindView("viewListHist")))
        m_pList = pList->m_pItem;
    if (m_pEdit != nullptr)
        m_pInst->SetFocusView(m_pEdit);
    LoadHistory();
    return nRet;
}

std::string CViewLink::GetStatus()
{
    std::lock_guard<std::mutex> lock(m_mtStatus);
    // Returned as a copy, since the worker may replace the text as soon as the lock is gone.
    return m_strStatus;
}

void CViewLink::SetStatus(const std::string& strText)
{
    std::lock_guard<std::mutex> lock(m_mtStatus);
    m_strStatus = strText;
}

int32_t CViewLink::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    // While a batch runs, the status replaces the field's text at each draw. BatchWorker itself
    // only stores strings, so the edit field is changed from the drawing side alone.
    if (m_bWorking && m_pEdit != nullptr)
        m_pEdit->SetText(StatusLine().c_str());
    return CViewOver::Draw(nA, nB, nLayer);
}

std::string CViewLink::StatusLine()
{
    // GetStatus has released m_mtStatus by the time it is locked again below; it is not recursive,
    // so the two locks must not be nested.
    std::string strLine = GetStatus();
    auto* pLog = m_pInst != nullptr ? dynamic_cast<CViewLogInfo*>(m_pInst->m_pLogView) : nullptr;
    size_t nCount = pLog != nullptr ? pLog->LineCount() : 0;
    if (nCount > 0) {
        strLine += "    " + pLog->Line(nCount - 1);
    } else {
        // Without an on-screen log the job's own newest progress line stands in.
        std::lock_guard<std::mutex> lock(m_mtStatus);
        if (!m_strProgress.empty())
            strLine += "    " + m_strProgress;
    }
    return strLine;
}

int32_t CViewLink::onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData)
{
    const std::string strName = szName != nullptr ? szName : "";
    if (strName == "BVID_BTN_OPENLINK")
        return OpenLink();
    if (strName == "BVID_BTN_ADDLINK")
        return AddLink();
    if (strName == "BVID_BTN_DELLINK")
        return DeleteSelected();
    if (strName == "BVID_BTN_SELECTALL") {
        if (m_pList == nullptr)
            return 0;
        // One unselected row is enough to select them all; the selection is cleared only when
        // every row already has it. Rows 1, 0, 1 become 1, 1, 1, and the next press gives 0, 0, 0.
        bool bAnyOff = false;
        for (const ListItemRow& row : m_pList->m_lstRow)
            bAnyOff = bAnyOff || row.bSelected == 0;
        for (ListItemRow& row : m_pList->m_lstRow)
            row.bSelected = bAnyOff ? 1 : 0;
        return 0;
    }
    if (strName == "BVID_BTN_CLOSE") {
        // The result is not looked at: the page closes even when the history could not be written.
        SaveHistory();
        return CViewOver::onCommand(this, "BVID_VIEW_CLOSE", 0, nullptr, nullptr);
    }
    if (strName == "BVID_LST_SELITEM" || strName == "BVID_LST_DBLCLICK") {
        if (m_pList == nullptr || m_pEdit == nullptr)
            return 0;
        std::string strLink;
        // The first selected row counts. Its link is the last cell because AddLink stores the name
        // first and the link after it.
        for (const ListItemRow& row : m_pList->m_lstRow)
            if (row.bSelected != 0 && !row.lstCells.empty()) {
                strLink = row.lstCells.back();
                break;
            }
        if (strLink.empty())
            return 0;
        m_pEdit->SetText(strLink.c_str());
        // A single selection only copies the link into the edit field; a double click also opens
        // it and closes the page.
        if (strName == "BVID_LST_DBLCLICK") {
            if (m_pInst->m_pPlayEngn != nullptr)
                m_pInst->m_pPlayEngn->OpenUrl(strLink.c_str(), 0);
            return CViewOver::onCommand(this, "BVID_VIEW_CLOSE", 0, nullptr, nullptr);
        }
        return 0;
    }
    return CViewOver::onCommand(pSender, szName, nCode, pPtr, pData);
}

std::string CViewLink::LinkName(const std::string& strLink)
{
    // Backslashes are tried only when the link has no '/' at all. "a/b/song.mp4?x=1" gives
    // "song.mp4".
    size_t nSlash = strLink.rfind('/');
    if (nSlash == std::string::npos)
        nSlash = strLink.rfind('\\');
    size_t nStart = nSlash == std::string::npos ? 0 : nSlash + 1;
    size_t nQuery = strLink.rfind('?');
    // A '?' before the name's start is ignored, so "a?b/c" gives "c" and the length cannot go
    // negative.
    size_t nEnd = nQuery != std::string::npos && nQuery >= nStart ? nQuery : strLink.size();
    return strLink.substr(nStart, nEnd - nStart);
}

int32_t CViewLink::AddLink()
{
    if (m_pEdit == nullptr || m_pList == nullptr)
        return 0;
    std::string strLink = m_pEdit->GetText();
    if (strLink.empty())
        return 0;
    // A link already in the list is refused and the list stays as it is. OpenLink ignores that
    // result, so a listed link can be opened again.
    for (const ListItemRow& row : m_pList->m_lstRow)
        for (const std::string& strCell : row.lstCells)
            if (strCell == strLink)
                return BV_ERR_FAILED;
    ListItemRow row;
    row.lstCells = {LinkName(strLink), strLink};
    m_pList->m_lstRow.push_back(row);
    return 0;
}

int32_t CViewLink::DeleteSelected()
{
    if (m_pList == nullptr)
        return 0;
    auto& lst = m_pList->m_lstRow;
    // The remaining rows keep their order. The history file changes only at the next SaveHistory.
    lst.erase(std::remove_if(lst.begin(), lst.end(), [](const ListItemRow& row) { return row.bSelected != 0; }), lst.end());
    return 0;
}

int32_t CViewLink::OpenLink()
{
    if (m_pEdit == nullptr)
        return 0;
    std::string strLink = m_pEdit->GetText();
    if (strLink.empty())
        return 0;
    if (m_pInst->m_pPlayEngn != nullptr)
        m_pInst->m_pPlayEngn->OpenUrl(strLink.c_str(), 0);
    AddLink();
    SaveHistory();
    return CViewOver::onCommand(this, "BVID_VIEW_CLOSE", 0, nullptr, nullptr);
}

int32_t CViewLink::LoadHistory()
{
    if (m_strHistFile.empty() || m_pList == nullptr)
        return BV_ERR_FAILED;
    // Cleared on each load, so a file repaired in the meantime can be saved again. A file that
    // does not exist is not bad: the flag stays 0 and a later save creates it.
    m_bHistBad = 0;
    if (!FileExists(m_strHistFile.c_str()))
        return BV_ERR_FAILED;
    CDornJson doc;
    CJsonNode* pRoot = doc.LoadFile(m_strHistFile.c_str());
    if (pRoot == nullptr || pRoot->ChildCount() == 0) {
        // keep the file for the user to repair: a later save must not drop it
        m_bHistBad = 1;
        return BV_ERR_FAILED;
    }
    // Expects the layout SaveHistory writes: the root's first child is an array of rows, and each
    // row is an array of objects with a "text" item.
    // {"data":[[{"text":"song"},{"text":"a/song"}]]} gives one row with two cells. Rows are
    // appended to those already in the list.
    for (CJsonNode* pRowNode : pRoot->Children()[0]->Children()) {
        ListItemRow row;
        for (CJsonNode* pText : pRowNode->Children())
            for (const CJsonItem* pItem : pText->Items())
                if (pItem->m_strName == "text")
                    row.lstCells.push_back(Text(pItem));
        m_pList->m_lstRow.push_back(row);
    }
    return 0;
}

int32_t CViewLink::SaveHistory()
{
    if (m_strHistFile.empty() || m_pList == nullptr)
        return BV_ERR_FAILED;
    if (m_bHistBad)
        return BV_ERR_FAILED;
    if (m_pList->m_lstRow.empty())
        return BV_ERR_NOTHANDLED;
    CDornJson doc;
    // Parsing an empty object provides the root node that the rows are added under.
    CJsonNode* pRoot = doc.Parse("{}", 2);
    CJsonNode* pData = doc.AddNode(pRoot, "data", BV_JSON_ARRAY);
    for (const ListItemRow& row : m_pList->m_lstRow) {
        CJsonNode* pRow = doc.AddNode(pData, nullptr, BV_JSON_ARRAY);
        for (const std::string& strCell : row.lstCells)
            doc.AddItem(doc.AddNode(pRow, nullptr, BV_JSON_OBJECT), "text", strCell.c_str());
    }
    // written to NAME.tmp and renamed: a failed write keeps the old history
    return doc.SaveFile(m_strHistFile.c_str(), false) < 0 ? BV_ERR_FAILED : 0;
}

int32_t CViewLink::StartBatch()
{
    if (m_bWorking)
        return BV_ERR_STATE;
    // A thread that has finished stays joinable until it is joined, and replacing it in that state
    // would end the program. m_bWorking is already false here, so the wait is short.
    if (m_pWorker != nullptr && m_pWorker->joinable())
        m_pWorker->join();
    m_bStop = false;
    // Set before the thread starts: a second call is refused at once, and the false that the
    // thread writes at its end cannot be overwritten.
    m_bWorking = true;
    m_pWorker = std::make_unique<std::thread>([this] {
        BatchWorker();
        m_bWorking = false;
    });
    return 0;
}

int32_t CViewLink::ReadJobs(std::vector<Job>& lstJobs)
{
    // The text list comes first; the JSON file is read only when the list opened but gave no job.
    // A list that cannot be opened ends the call with BV_ERR_FAILED.
    const std::string strFolder = BatchFolder();
    CBaseFile fileList(BatchListPath().c_str(), true, -1);
    if (!fileList.IsOpen())
        return BV_ERR_FAILED;
    std::string strText = fileList.GetData() != nullptr ? std::string(fileList.GetData(), size_t(fileList.GetLength())) : "";
    int nIndex = 0;
    bool bFirst = true;
    size_t nStart = 0;
    while (nStart < strText.size()) {
        size_t nEnd = strText.find('\n', nStart);
        if (nEnd == std::string::npos)
            nEnd = strText.size();
        std::string strLine = strText.substr(nStart, nEnd - nStart);
        nStart = nEnd + 1;
        if (!strLine.empty() && strLine.back() == '\r')
            strLine.pop_back();
        // The first line is the number of the first folder, not a job: 7 followed by two links
        // gives the folders "07/" and "08/". atoi turns text without a leading number into 0.
        if (bFirst) {
            nIndex = std::atoi(strLine.c_str());
            bFirst = false;
            continue;
        }
        // Blank lines and lines starting with '/' or '#' are skipped without using up a number.
        if (strLine.empty() || strLine[0] == '/' || strLine[0] == '#')
            continue;
        char szBuf[32];
        // Pads to at least two digits: 5 gives "05", 120 stays "120".
        snprintf(szBuf, sizeof(szBuf), "%02d", nIndex);
        lstJobs.push_back({"Index: " + std::to_string(nIndex), strLine, strFolder + szBuf + "/"});
        nIndex++;
    }
    if (!lstJobs.empty())
        return 0;

    CDornJson doc;
    CJsonNode* pRoot = doc.LoadFile(BatchJsonPath().c_str());
    CJsonNode* pItems = pRoot != nullptr ? pRoot->FindNode("item", nullptr, true) : nullptr;
    if (pItems == nullptr)
        return BV_ERR_NOTHANDLED;
    for (CJsonNode* pEntry : pItems->Children()) {
        CJsonNode* pLinks = pEntry->FindNode("link");
        if (pLinks == nullptr)
            continue;
        for (CJsonNode* pLink : pLinks->Children()) {
            std::string strPath = Member(pLink, "path");
            if (!SafeFolderName(strPath))
                continue;  // a path from the file may not leave the batch folder
            lstJobs.push_back({Member(pEntry, "name") + "  " + Member(pLink, "name"), Member(pLink, "link"),
                               strFolder + strPath + "/"});
        }
    }
    return 0;
}

int32_t CViewLink::BatchWorker()
{
    std::vector<Job> lstJobs;
    int32_t nRet = ReadJobs(lstJobs);
    if (nRet != 0)
        return nRet;
    while (!lstJobs.empty() && !m_bStop) {
        SetStatus(lstJobs.front().strTitle + " / " + std::to_string(lstJobs.size()));
        {
            // Lives in a block of its own, so its destructor takes its tasks out of the download
            // manager before the next job starts. It keeps a pointer to m_bStop, which stays valid
            // because ~CViewLink joins this thread first.
            CDownloadHls job(CViewInst::GetDownMng(), &m_bStop);
            if (job.Start(lstJobs.front().strLink, lstJobs.front().strFolder) == BV_OK) {
                while (!job.WaitDone(kJobWaitSliceMs) && !m_bStop) {
                    // Fetched before m_mtStatus is taken, so the job's mutex and the status mutex
                    // are not held together here.
                    std::string strLine = job.LastLine();
                    std::lock_guard<std::mutex> lock(m_mtStatus);
                    m_strProgress = strLine;
                }
                // Returns at once when the job has finished; after a stop it waits at most 200 *
                // 10 = 2000 ms.
                job.WaitDone(kJobWaitSliceMs * 10);  // the segment under way after a stop
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // A job whose Start failed is removed as well, so one bad playlist does not hold up the
        // others. After a stop the entry stays and the loop condition ends the work.
        if (!m_bStop)
            lstJobs.erase(lstJobs.begin());
    }
    return 0;
}

CViewBase* BVCreateViewLink(CViewInst* pInst)
{
    return new CViewLink(pInst);
}

void BVRegisterViewLink()
{
    // The test lets this be called again without registering the page twice.
    if (!BVHasPage("viewLink"))
        BVRegisterPage("viewLink", BVCreateViewLink, BV_PAGE_AS_CREATED);
}
