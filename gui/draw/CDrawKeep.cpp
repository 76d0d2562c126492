#include "gui/draw/CDrawKeep.h"

#include <algorithm>

namespace {
// Fewer commands before the first change than this are drawn again rather than copied.
constexpr size_t kMinLayer = 8;
}  // namespace

BVDrawSig& BVDrawSig::Bytes(const void* pData, size_t nBytes)
{
    // FNV-1a over 8-byte words (then the tail): pictures are hashed every frame.
    const uint8_t* p = static_cast<const uint8_t*>(pData);
    uint64_t h = m_nHash;
    size_t i = 0;
    for (; i + 8 <= nBytes; i += 8) {
        uint64_t w;
        memcpy(&w, p + i, 8);
        h = (h ^ w) * 1099511628211ull;
        h ^= h >> 29;
    }
    for (; i < nBytes; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    m_nHash = h;
    return *this;
}

void CDrawKeep::Begin(uint64_t nHeader)
{
    m_lstCmd.clear();
    m_nHeader = nHeader;
    m_bRecording = true;
}

void CDrawKeep::Add(uint64_t nSig, uint8_t nFlags, std::function<void()> fnRun, uint32_t nWrite, uint32_t nRead,
                    const BVRect* pDraw)
{
    m_lstCmd.push_back(Command{nSig, nFlags, nWrite, nRead, std::move(fnRun), pDraw != nullptr ? *pDraw : BVRect()});
}

CDrawKeep::Plan CDrawKeep::Finish(uint32_t nWindow)
{
    m_bRecording = false;
    Plan plan;
    const size_t n = m_lstCmd.size();
    const bool bHeader = m_bEnabled && m_bShownValid && m_nHeader == m_nShownHeader;
    auto same = [&](size_t nCount) {
        if (m_lstShown.size() < nCount)
            return false;
        for (size_t i = 0; i < nCount; ++i)
            if (m_lstCmd[i].nSig != m_lstShown[i])
                return false;
        return true;
    };
    if (bHeader && m_lstShown.size() == n && same(n)) {
        plan.bSame = true;
        return plan;
    }
    if (!m_bEnabled)
        return plan;
    // The first command that draws a changing picture into the window: what lies
    // before it is the layer.
    size_t nAt = 0;
    for (size_t i = 1; i < n; ++i) {
        if ((m_lstCmd[i].nFlags & (kWindow | kPicture)) == (kWindow | kPicture)) {
            nAt = i;
            break;
        }
    }
    // Nothing plays a picture: the layer ends where the window is drawn into before the
    // first command that changed (a texture drawn there is drawn again whole).
    bool bFirstChange = false;
    if (nAt == 0 && bHeader) {
        size_t k = 0;
        while (k < n && k < m_lstShown.size() && m_lstCmd[k].nSig == m_lstShown[k])
            ++k;
        while (k > 1 && m_lstCmd[k - 1].nWrite != 0)
            --k;
        if (k >= kMinLayer && k < n) {
            nAt = k;
            bFirstChange = true;
        }
    }
    if (nAt == 0)
        return plan;
    // A kept layer that ends before the first change still stands for what it holds.
    if (bFirstChange && m_nLayerAt > 0 && m_nLayerAt < nAt)
        nAt = m_nLayerAt;
    // The layer stands for the commands before the picture only where no texture they
    // draw from or into was written since by the rest of the shown frame.
    bool bTexturesKept = true;
    for (size_t i = 0; i < nAt && bTexturesKept && !m_lstAfterLayer.empty(); ++i) {
        for (uint32_t nTex : {m_lstCmd[i].nWrite, m_lstCmd[i].nRead})
            if (nTex != 0 && std::find(m_lstAfterLayer.begin(), m_lstAfterLayer.end(), nTex) != m_lstAfterLayer.end())
                bTexturesKept = false;
    }
    if (bHeader && m_nLayerAt == nAt && bTexturesKept && same(nAt)) {
        plan.bUseLayer = true;
        plan.nFrom = nAt;
        ClipToPictures(&plan, nWindow);
    } else {
        plan.nLayerAt = nAt;
    }
    return plan;
}

void CDrawKeep::ClipToPictures(Plan* pPlan, uint32_t nWindow) const
{
    // Every command from the layer on is the one on screen but for pictures drawn over
    // the same rects: outside those the window already shows this frame.
    if (m_lstShown.size() != m_lstCmd.size() || m_lstShownRect.size() != m_lstCmd.size())
        return;
    BVRect rc;
    for (size_t i = pPlan->nFrom; i < m_lstCmd.size(); ++i) {
        const Command& c = m_lstCmd[i];
        if (nWindow != 0 && c.nRead == nWindow)
            return;
        if (c.nSig == m_lstShown[i])
            continue;
        const bool bPicture = (c.nFlags & (kWindow | kPicture)) == (kWindow | kPicture);
        if (!bPicture || c.rcDraw.Width() <= 0 || c.rcDraw.Height() <= 0 || c.rcDraw != m_lstShownRect[i])
            return;
        if (rc.Width() <= 0) {
            rc = c.rcDraw;
        } else {
            rc = BVRect{std::min(rc.left, c.rcDraw.left), std::min(rc.top, c.rcDraw.top),
                        std::max(rc.right, c.rcDraw.right), std::max(rc.bottom, c.rcDraw.bottom)};
        }
    }
    if (rc.Width() <= 0)
        return;
    pPlan->bClip = true;
    pPlan->rcClip = rc;
}

void CDrawKeep::Run(size_t nBegin, size_t nEnd, const std::function<void(const Command&)>& fnBefore)
{
    nEnd = std::min(nEnd, m_lstCmd.size());
    m_bReplaying = true;
    ++m_nNow;
    for (size_t i = nBegin; i < nEnd; ++i) {
        if (fnBefore)
            fnBefore(m_lstCmd[i]);
        m_lstCmd[i].fnRun();
    }
    --m_nNow;
    m_bReplaying = false;
}

void CDrawKeep::Shown(const Plan& plan)
{
    if (!plan.bSame) {
        m_nShownHeader = m_nHeader;
        m_lstShown.resize(m_lstCmd.size());
        m_lstShownRect.resize(m_lstCmd.size());
        for (size_t i = 0; i < m_lstCmd.size(); ++i) {
            m_lstShown[i] = m_lstCmd[i].nSig;
            m_lstShownRect[i] = m_lstCmd[i].rcDraw;
        }
        m_bShownValid = m_bEnabled != 0;
        if (!plan.bUseLayer)
            m_nLayerAt = plan.nLayerAt;
        m_lstAfterLayer.clear();
        for (size_t i = m_nLayerAt; m_nLayerAt > 0 && i < m_lstCmd.size(); ++i) {
            const uint32_t nTex = m_lstCmd[i].nWrite;
            if (nTex != 0 && std::find(m_lstAfterLayer.begin(), m_lstAfterLayer.end(), nTex) == m_lstAfterLayer.end())
                m_lstAfterLayer.push_back(nTex);
        }
    }
    m_lstCmd.clear();
}
