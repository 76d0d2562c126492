/*
 * Shows the two visual parts of a lesson item. The score picture is fetched into a cache file if
 * missing, decoded, uploaded to a texture and then scrolled by the engine's position, using
 * segments that SetScore builds from the item's section. The item content builds its child views
 * from JSON and lets a "show" button open one extra picture below itself. Both views start
 * downloads through the same helper and do the remaining work in later draws, so a missing file
 * delays a picture without blocking the page.
 */
#include "score/lesson/CViewDavaPlaySubs.h"

#include "catalogue/BVJsonText.h"
#include "score/lesson/CViewDavaPlay.h"

#include "foundation/BVUtilFile.h"
#include "gui/CPlayEngn.h"
#include "gui/core/CViewInst.h"
#include "gui/draw/CViewDraw.h"
#include "gui/widgets/CViewBttn.h"
#include "media/net/CDownHttpMng.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Queues the picture into its cache file; the view's OnData writes it.
void QueuePicture(CViewBase* pView, const std::string& strName, const std::string& strPath)
{
    // Without a download manager or a target path nothing is queued, and the caller is not told.
    // The task is deleted here only when AddTask refuses it; an accepted task must not be touched
    // again from this side.
    CDownHttpMng* pMng = pView->m_pInst != nullptr ? pView->m_pInst->m_pDownMng : nullptr;
    if (pMng == nullptr || strPath.empty())
        return;
    BVDownTask* pTask = new BVDownTask;
    pTask->strUrl = CViewDavaPlay::JoinContent(pView->m_pInst, strName);
    pTask->strPath = strPath;
    pTask->nWorker = -1;
    pTask->pRecv = pView;
    if (pMng->AddTask(pTask, false) != BV_OK)
        delete pTask;
}

}  // namespace

// ---- score picture ---------------------------------------------------------

CViewDavaPlayImage::CViewDavaPlayImage(CViewInst* pInst) : CViewImage(pInst)
{
    m_nKind = BV_VIEW_PAGE;
}

CViewDavaPlayImage::~CViewDavaPlayImage()
{
    if (m_nPicTexture != 0 && m_pDraw != nullptr)
        m_pDraw->DeleteTexture(m_nPicTexture);
}

// The view first takes its parent's full height. Only with a known picture size and a height of
// exactly 1.5 is it fitted to the picture: a 2000x3000 picture in a view 1000 wide gives scale 2
// and 1500 shown rows. In a parent 800 high, with the view's top at 0, the bottom becomes 800
// while the content height stays 1500.
int32_t CViewDavaPlayImage::onRectChanged()
{
    CViewBase* pParent = m_pParent;
    if (pParent == nullptr)
        return 0;
    const int32_t nParentBottom = pParent->m_rcView.bottom - pParent->m_rcView.top;
    m_rcView.bottom = nParentBottom;
    if (m_nPicHeight > 0 && m_nPicWidth > 0 && m_fHeight == 1.5f && GetWidth() > 0) {
        m_fPicScale = float(m_nPicWidth) / float(GetWidth());
        const int32_t nShown = int32_t(m_nPicHeight / m_fPicScale);
        m_rcView.bottom = std::min(nParentBottom, m_rcView.top + nShown);
        m_nContentHeight = std::max(m_rcView.bottom - m_rcView.top, nShown);
    }
    return 0;
}

// Drops the old texture and scroll state before reading the new section, so a null section simply
// leaves the view without a score. The section pointer is kept, so its document must outlive this
// view's use of it.
int32_t CViewDavaPlayImage::SetScore(CJsonNode* pSection)
{
    if (m_nPicTexture != 0 && m_pDraw != nullptr)
        m_pDraw->DeleteTexture(m_nPicTexture);
    m_nPicTexture = 0;
    m_pSection = pSection;
    m_nScrollY = 0;
    m_bLoading = 0;
    m_lstSegments.clear();
    m_strPicName.clear();
    m_strLocalPicture.clear();
    if (pSection == nullptr)
        return BV_OK;
    m_strPicName = pSection->GetString("PicFile");
    m_strLocalPicture = m_strPicName.empty() ? std::string() : CViewDavaPlay::PictureCache(m_pInst, m_strPicName);
    if (!m_strLocalPicture.empty() && FileExists(m_strLocalPicture.c_str()) && m_pPicture == nullptr) {
        m_bLoading = 1;
        CViewBase::LoadImageSize(nullptr);
    }
    const std::vector<CJsonItem*>& lstItems = pSection->Items();
    // Each segment joins two neighbouring members, whose names are seconds and whose values are
    // offsets. Members "10": 0 and "20": 400 become 10000 to 20000 ms, offset 0 to 400. Member 0
    // is passed over, and the last member serves only as an end.
    for (size_t i = 1; i + 1 < lstItems.size(); ++i) {
        BVScrollSegment seg;
        seg.nStart = int32_t(strtoll(lstItems[i]->m_strName.c_str(), nullptr, 10) * 1000);
        seg.nEnd = int32_t(strtoll(lstItems[i + 1]->m_strName.c_str(), nullptr, 10) * 1000);
        seg.nFrom = atoi(JsonText(lstItems[i]).c_str());
        seg.nTo = atoi(JsonText(lstItems[i + 1]).c_str());
        m_lstSegments.push_back(seg);
    }
    return BV_OK;
}

// The first segment holding the position wins, and its end is exclusive, so a shared boundary
// belongs to the later segment. That test also keeps the span above zero for the division. With
// 10000 to 20000 ms and offsets 0 to 400, position 15000 gives 400 * 5000 / 10000 = 200. On false,
// *pOffset is left untouched.
bool CViewDavaPlayImage::OffsetAt(const std::vector<BVScrollSegment>& lstSeg, int64_t nPos, int32_t* pOffset)
{
    for (const BVScrollSegment& seg : lstSeg) {
        if (seg.nStart <= nPos && nPos < seg.nEnd) {
            // 64-bit: offsets times milliseconds overflow 32 bits on long media.
            const int64_t nSpan = int64_t(seg.nEnd) - seg.nStart;
            *pOffset = int32_t(seg.nFrom + (int64_t(seg.nTo) - seg.nFrom) * (nPos - seg.nStart) / nSpan);
            return true;
        }
    }
    return false;
}

int32_t CViewDavaPlayImage::Draw(int32_t, int64_t, int32_t nLayer)
{
    if (!IsVisible() || nLayer != m_nLayer)
        return BV_OK;
    // m_bLoading keeps the download from being queued again on every draw. Once it is set, later
    // draws take the other branch and keep trying to load the file until there is a picture to
    // upload.
    if (!m_bLoading && m_pPicture == nullptr && !m_strLocalPicture.empty() &&
        !FileExists(m_strLocalPicture.c_str())) {
        m_bLoading = 1;
        QueuePicture(this, m_strPicName, m_strLocalPicture);
    } else if (m_nPicTexture == 0) {
        if (m_pPicture != nullptr && m_pDraw != nullptr) {
            m_nPicTexture = m_pDraw->CreateTexture();
            m_pDraw->LoadTexture(m_nPicTexture, m_pPicture->nWidth, m_pPicture->nHeight, m_pPicture->nStride, 4,
                                 m_pPicture->lstPixels.data());
            // The texture now holds the pixels, so the decoded copy is released; the non-zero
            // texture id prevents another load.
            m_pPicture.reset();
        } else if (!m_strLocalPicture.empty()) {
            CViewBase::LoadImageSize(nullptr);
        }
    }
    if (m_nPicTexture == 0 || m_pDraw == nullptr)
        return BV_OK;
    // The offset changes only while the engine is playing and inside a segment. When paused, or in
    // a gap between segments, the score stays where it last was.
    CPlayEngn* pEngn = m_pInst != nullptr ? m_pInst->m_pPlayEngn : nullptr;
    if (pEngn != nullptr && pEngn->IsPlaying()) {
        int32_t nOffset = 0;
        if (OffsetAt(m_lstSegments, pEngn->GetPos(), &nOffset))
            m_nScrollY = nOffset;
    }
    GetScreenRect(&m_rcScreen);
    // The visible height is turned into picture pixels first and shifted afterwards, because
    // m_nScrollY is already in picture pixels. With height 800, scale 2 and scroll 200, the source
    // rows are 200 to 1800.
    BVRect rcSrc{m_rcScreen.left, 0, m_rcScreen.right, GetHeight()};
    CViewUtil::ScaleRect(&rcSrc, m_fPicScale);
    CViewUtil::OffsetRect(0, m_nScrollY, &rcSrc);
    BVRect rcSize{0, 0, m_nPicWidth, m_nPicHeight};
    m_pDraw->DrawTexture(&m_rcScreen, int32_t(m_nPicTexture), &rcSrc, &rcSize, BV_RENDER_PICTURE, 1.0f);
    return BV_OK;
}

// ---- item content ----------------------------------------------------------

CViewDavaPlayClass::CViewDavaPlayClass(CViewInst* pInst) : CViewCnnt(pInst)
{
    m_nKind = BV_VIEW_PAGE;
}

CViewDavaPlayClass::~CViewDavaPlayClass()
{
    DropShown();
}

// Clearing the id lets this run again, for example in the destructor after a picture was closed,
// without deleting the texture twice.
void CViewDavaPlayClass::DropShown()
{
    if (m_nShowTexture != 0 && m_pDraw != nullptr)
        m_pDraw->DeleteTexture(m_nShowTexture);
    m_nShowTexture = 0;
}

int32_t CViewDavaPlayClass::LoadItem(const std::string& strLocation, const std::string& strText)
{
    // The loop relies on DeleteChild taking the view out of m_lstChild. Old children go even when
    // the new text is empty or does not parse, which leaves an empty page.
    while (!m_lstChild.empty())
        DeleteChild(m_lstChild.back());
    m_nScrollY = 0;
    m_strJsonFile = strLocation;
    if (strText.empty())
        return BV_OK;
    CJsonNode* pRoot = m_jsnContent.Parse(strText.c_str(), int(strText.size()));
    if (pRoot == nullptr || pRoot->ChildCount() == 0)
        return BV_OK;
    // Only the root's first child is built; further entries in the text are ignored.
    CJsonNode* pItem = pRoot->Children()[0];
    m_nLayoutMode = int32_t(strtod(pItem->GetString("viewLayout").c_str(), nullptr));
    CreateChildren(pItem);
    BindNeighbours();
    Layout();
    Invalidate(1, nullptr);
    return BV_OK;
}

// The height grows to take in the shown picture but is capped by the parent, while the content
// height is not capped, which leaves the rest to scrolling. With children ending at 300, a picture
// ending at 900 and a parent 600 high, the view's bottom is 600 and its content height 900.
int32_t CViewDavaPlayClass::Layout()
{
    CViewCnnt::Layout();
    if (m_pParent != nullptr) {
        const int32_t nParentBottom = m_pParent->m_rcView.bottom - m_pParent->m_rcView.top;
        m_rcView.bottom = std::min(std::max(m_rcView.bottom, m_rcShow.bottom), nParentBottom);
    }
    m_nContentHeight = std::max(m_nContentHeight, m_rcShow.bottom);
    m_nContentHeight = std::max(m_nContentHeight, GetHeight());
    return BV_OK;
}

int32_t CViewDavaPlayClass::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    if (IsVisible() && nLayer == m_nLayer)
        CViewCnnt::Draw(nA, nB, nLayer);
    return BV_OK;
}

bool CViewDavaPlayClass::UploadShown()
{
    if (m_strLocalPicture.empty() || m_nShowTexture != 0)
        return m_nShowTexture != 0;
    // False here means "not yet": the file has not arrived or could not be loaded, and
    // DrawAfterChildren tries again at the next draw.
    if (!FileExists(m_strLocalPicture.c_str()) || LoadImageSize(&m_nShowTexture) != 0 || m_nShowTexture == 0)
        return false;
    m_rcShow.left = 0;
    m_rcShow.right = GetWidth();
    // The picture fills the view's width and keeps its proportions: 1200x800 in a view 600 wide is
    // 400 high, added to the top set by the button. Layout must follow so that the content height
    // includes it.
    m_rcShow.bottom = m_nPicWidth > 0 ? int32_t(int64_t(GetWidth()) * m_nPicHeight / m_nPicWidth) + m_rcShow.top
                                      : m_rcShow.top;
    Layout();
    Invalidate(1, nullptr);
    return true;
}

int32_t CViewDavaPlayClass::DrawAfterChildren()
{
    if (!m_strLocalPicture.empty() && m_nShowTexture == 0)
        UploadShown();
    // Content coordinates: the container draws its children into its own texture.
    if (m_nShowTexture != 0 && m_pDraw != nullptr)
        m_pDraw->DrawTexture(&m_rcShow, int32_t(m_nShowTexture), nullptr, nullptr, BV_RENDER_PICTURE, 1.0f);
    return BV_OK;
}

int32_t CViewDavaPlayClass::onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr,
                                      void* pData)
{
    CViewBttn* pBttn = pSender != nullptr && pSender->m_nKind == BV_VIEW_BTTN ? dynamic_cast<CViewBttn*>(pSender)
                                                                              : nullptr;
    if (pBttn == nullptr)
        return CViewCnnt::onCommand(pSender, szName, nCode, pPtr, pData);
    const std::string& strCmd = pBttn->m_strCommand;
    if (m_bShown) {
        // A shown picture closes with its own button before another button works.
        const std::string strName = strCmd.size() > 5 ? strCmd.substr(5) : std::string();
        // The open picture's name is not stored, so the button is matched by comparing cache
        // paths. Other buttons are swallowed while a picture is open.
        if (!strName.empty() && CViewDavaPlay::PictureCache(m_pInst, strName) == m_strLocalPicture) {
            // Clearing the path also stops DrawAfterChildren from loading the picture again, even
            // if its download is still running.
            m_strLocalPicture.clear();
            DropShown();
            m_rcShow = BVRect{0, 0, 0, 0};
            m_bShown = 0;
            pSender->Invalidate(1, nullptr);
            Layout();
        }
        return BV_OK;
    }
    // The name starts after "show" and one separator character, so "show:ab.png" gives "ab.png".
    // The length test asks for a name of at least two characters.
    if (strCmd.size() > 6 && strCmd.compare(0, 4, "show") == 0) {
        const std::string strName = strCmd.substr(5);
        m_rcShow.top = int32_t(m_fScale * 16) + pSender->m_rcView.bottom;
        // The rectangle stays empty until UploadShown knows the picture's size.
        m_rcShow.bottom = m_rcShow.top;
        m_strLocalPicture = CViewDavaPlay::PictureCache(m_pInst, strName);
        if (FileExists(m_strLocalPicture.c_str())) {
            m_bLoading = 1;
            UploadShown();
        } else {
            QueuePicture(this, strName, m_strLocalPicture);
        }
        // Set even while the download is pending, so a second press of the same button cancels the
        // wait.
        m_bShown = 1;
        pSender->Invalidate(1, nullptr);
        return BV_OK;
    }
    return CViewCnnt::onCommand(pSender, szName, nCode, pPtr, pData);
}
