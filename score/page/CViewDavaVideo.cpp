/*
 * Animates a pair of hands and a set of faces that play the score's notes in time with the score
 * clock. SetJsonData turns the score into note lists in milliseconds, and Layout turns the page's
 * configuration into places, scales and movement templates in stage pixels. Draw reads the clock
 * into m_llNow, from which DrawFace and DrawHand both work; DrawHand picks a struck, moving or
 * resting picture and gets the places in between from BuildPath and PointAt. Layout must run
 * before the first draw, as the textures are made then in the sizes it computed. A click released
 * on the view plays or pauses the score.
 */
#include "score/page/CViewDavaVideo.h"

#include <cmath>
#include <cstring>

#include "catalogue/IDavaPages.h"
#include "foundation/CBaseClock.h"
#include "foundation/CDornJson.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMainBase.h"
#include "gui/draw/CViewDraw.h"
#include "score/page/CDavaScore.h"
#include "score/page/CViewDavaMain.h"
#include "score/page/IDavaCanvas.h"
#include "score/page/CViewDavaVideoArt.h"

// LoadMovePath uses the index of a name here as the index of its template list, so the order has
// to agree with the kMove constants.
const char* const CViewDavaVideo::kTemplateNames[kTemplates] = {"move000", "moveB00", "move02S", "moveS20",
                                                               "move02B", "moveB20", "moveS2B", "moveB2S"};
// Three groups of four: for keys other than B, DrawFace adds 4 for a left-hand or 8 for a
// right-hand note to the index it picks by age.
const char* const CViewDavaVideo::kFaceNames[12] = {"faceB1.svg", "faceB2.svg", "faceB3.svg", "faceB4.svg",
                                                    "faceL1.svg", "faceL2.svg", "faceL3.svg", "faceL4.svg",
                                                    "faceR1.svg", "faceR2.svg", "faceR3.svg", "faceR4.svg"};

namespace {

// Four left pictures, then four right ones, each in the order 0, B, S, T that MakeTextures walks;
// moving a name would show the wrong picture.
const char* const kHandNames[8] = {"hand0l.svg", "handbl.svg", "handsl.svg", "handtl.svg",
                                   "hand0r.svg", "handbr.svg", "handsr.svg", "handtr.svg"};

// Only the first character of a note's key decides its picture and place. An empty key counts as
// '0', the rest position.
char KeyOf(const std::string& s)
{
    return s.empty() ? '0' : s[0];
}

CJsonNode* Member(CJsonNode* pNode, const char* szName)
{
    if (!pNode)
        return nullptr;
    for (CJsonNode* c : pNode->Children())
        if (c->GetName() == szName)
            return c;
    return nullptr;
}

// A null node or a missing item gives the default, so configuration entries may leave values out.
double Num(CJsonNode* pNode, const char* szName, double fDefault)
{
    return pNode && pNode->FindItem(szName) ? davascore::ReadDouble(pNode, szName) : fDefault;
}

// Lets the view question the score page through IDavaVideoPage when no such page was given to it.
// The page pointer is only borrowed.
class PageLink : public IDavaVideoPage
{
public:
    explicit PageLink(CViewDavaMain* pPage) : m_pPage(pPage) {}
    bool ShowsAnimation() override { return m_pPage->m_aFlag[kFlagShowPanel] != 0; }
    // The page offers no preview of the configured positions.
    int32_t GetHandPreview() override { return 0; }
    CJsonNode* GetConfig() override { return m_pPage->m_jsnConfig.GetRoot(); }

private:
    CViewDavaMain* m_pPage;
};

}  // namespace

void CViewDavaVideo::Register()
{
    CViewDavaMain::RegisterChild(CViewDavaMain::kVideoName,
                                 [](CViewInst* pInst) -> CViewBase* { return new CViewDavaVideo(pInst); });
}

CViewDavaVideo::CViewDavaVideo(CViewInst* pInst) : CViewDavaBase(pInst) {}

CViewDavaVideo::~CViewDavaVideo()
{
    // The canvas the textures were made on: the page may already be going.
    IDavaCanvas* pCanvas = m_pTextureCanvas;
    if (!pCanvas)
        return;
    // Texture 0 stands for none and is skipped.
    auto drop = [pCanvas](uint32_t& n) {
        if (n)
            pCanvas->DeleteTexture(n);
        n = 0;
    };
    drop(m_nBackTexture);
    for (uint32_t& n : m_nFaceTexture)
        drop(n);
    for (uint32_t& n : m_nHandTexture)
        drop(n);
}

IDavaCanvas* CViewDavaVideo::Canvas()
{
    // The score page's canvas (a test may have put its recorder there), else the drawing layer.
    if (auto* pMain = dynamic_cast<CViewDavaMain*>(m_pScorePage))
        return pMain->Canvas();
    CViewDraw* pDraw = m_pDraw ? m_pDraw : (m_pInst ? m_pInst->m_pDraw : nullptr);
    if (pDraw == nullptr)
        return nullptr;
    // Made on first need and kept with the layer it was made for, since Canvas is called for every
    // picture drawn.
    if (!m_pOwnCanvas || m_pOwnCanvasDraw != pDraw) {
        m_pOwnCanvas = NewDavaGlCanvas(pDraw);
        m_pOwnCanvasDraw = pDraw;
    }
    return m_pOwnCanvas.get();
}

// Stores the three pointers without taking ownership. A pPage given before CreateFromJson stays in
// use; only when there is none does that method make its own link to the score page.
void CViewDavaVideo::SetPage(IDavaScorePage* pScore, IDavaVideoPage* pPage, CBaseClock* pClock)
{
    m_pScorePage = pScore;
    m_pPage = pPage;
    m_pScoreClock = pClock;
}

int32_t CViewDavaVideo::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    if (!m_pPage)
        if (auto* pMain = dynamic_cast<CViewDavaMain*>(m_pScorePage)) {
            m_pPageLink = std::make_unique<PageLink>(pMain);
            m_pPage = m_pPageLink.get();
        }
    CViewDavaBase::CreateFromJson(pParent, pNode);
    m_bBlockInput = 0;
    return BV_OK;
}

int32_t CViewDavaVideo::SetJsonData(CJsonNode* pNode)
{
    CViewDavaBase::SetJsonData(pNode);
    // Emptied before anything can fail, so a score without a format or data part leaves no notes
    // of the previous score behind.
    m_lstLeft.clear();
    m_lstRight.clear();
    m_lstAll.clear();
    CJsonNode* pFormat = Member(pNode, davascore::kFormat);
    if (!pFormat)
        return BV_ERR_NOTHANDLED;
    double fTempo = Num(pFormat, davascore::kBpm, 120.0);
    CJsonNode* pData = Member(pNode, davascore::kData);
    if (!pData)
        return BV_OK;
    int32_t nBar = 0;
    for (CJsonNode* pBar : pData->Children()) {
        ++nBar;
        // A bar's own tempo stays in force for the bars after it until another bar sets one.
        if (pBar->FindItem(davascore::kBpm))
            fTempo = davascore::ReadDouble(pBar, davascore::kBpm);
        CJsonNode* pNotes = Member(pBar, davascore::kNotes);
        // The tempo is a divisor below, so bars at zero or less give no notes. nBar has already
        // counted them, so later bars keep their numbers.
        if (!pNotes || !(fTempo > 0))
            continue;
        for (CJsonNode* n : pNotes->Children()) {
            Note note;
            note.strKey = n->GetString(davascore::kTextKey);
            note.llTickPos = davascore::ReadInt64(n, davascore::kTickPos);
            note.llTickLen = davascore::ReadInt64(n, davascore::kTickDur);
            // A beat is 480 ticks. At tempo 120 it lasts 500 ms, so tick 960 becomes 960 * 500 /
            // 480 = 1000 ms.
            note.llStart = (int64_t)(note.llTickPos * (60000.0 / fTempo) / 480);
            note.llLength = (int64_t)(note.llTickLen * (60000.0 / fTempo) / 480);
            note.bLeft = n->GetString(davascore::kHandPos) == "left";
            note.fTempo = (float)fTempo;
            note.nBar = nBar;
            // Rests stay out of the hand lists, so DrawHand finds the next real stroke right after
            // a note. It stops at the first note later than now, and so counts on the score
            // listing each hand's notes by rising time.
            if (KeyOf(note.strKey) != '0')
                (note.bLeft ? m_lstLeft : m_lstRight).push_back(note);
            m_lstAll.push_back(note);
        }
    }
    // Sorting indexes lets DrawFace search by time while m_lstAll keeps the score's order, which
    // Seek and DrawFace use to choose between notes.
    m_lstByStart.resize(m_lstAll.size());
    for (size_t i = 0; i < m_lstByStart.size(); ++i)
        m_lstByStart[i] = i;
    std::stable_sort(m_lstByStart.begin(), m_lstByStart.end(),
                     [this](size_t a, size_t b) { return m_lstAll[a].llStart < m_lstAll[b].llStart; });
    return BV_OK;
}

// Puts both hands at rest, then moves one to the key of the last note, in score order, that has
// started by llMs. The other hand stays at rest, and so do both when that note is a rest or llMs
// is below kSeekRestMs. With bSet true, Draw leaves these places alone.
int32_t CViewDavaVideo::Seek(int64_t llMs)
{
    m_sLeft.pos = m_sRight.pos = KeyPos('0');
    m_sLeft.bSet = m_sRight.bSet = true;
    if (llMs < kSeekRestMs)
        return BV_OK;
    const Note* pLast = nullptr;
    for (const Note& n : m_lstAll)
        if (n.llStart <= llMs)
            pLast = &n;
    if (pLast && KeyOf(pLast->strKey) != '0')
        (pLast->bLeft ? m_sLeft : m_sRight).pos = KeyPos(KeyOf(pLast->strKey));
    return BV_OK;
}

int32_t CViewDavaVideo::Layout()
{
    CViewDavaBase::Layout();
    CJsonNode* pConfig = m_pPage ? m_pPage->GetConfig() : nullptr;
    m_pHandPos = Member(pConfig, "handPos");
    // Without this part nothing below is recomputed, and the former places stay in use.
    if (!m_pHandPos)
        return BV_OK;
    m_fHandScale = (float)Num(m_pHandPos, "scale", 0.4);
    float fScale = m_pInst && m_pInst->m_fScale > 0 ? m_pInst->m_fScale : 1.0f;
    int32_t w = (int32_t)(GetWidth() / fScale);
    bool bPortrait = m_pMainView && m_pMainView->GetHeight() > m_pMainView->GetWidth();
    // Side of the square stage in unscaled pixels. In landscape a view 844 wide and 500 high gives
    // s = 84400 / 211 = 400 and a stage from (222, 50) to (622, 450). A view lower than s gets a
    // square of its own height.
    int32_t s = bPortrait ? w : (int32_t)(w * 100 / 211);
    int32_t h = (int32_t)(GetHeight() / fScale);
    if (h < s)
        m_rcStage = BVRect{(s - h) / 2, 0, (s - h) / 2 + h, h};
    else
        m_rcStage = BVRect{(w - s) / 2, (h - s) / 2, (w - s) / 2 + s, (h - s) / 2 + s};
    m_nStageSize = m_rcStage.Width();
    m_rcBack = m_rcStage;
    m_nPicSize = (int32_t)(m_nStageSize * m_fHandScale);
    m_rcPicture = BVRect{0, 0, m_nPicSize, m_nPicSize};

    // Configured places are fractions of the stage: x 0.25 on a stage of 400 is 100.
    auto place = [this](CJsonNode* p) {
        return Pos{(int32_t)(Num(p, "x", 0) * m_nStageSize), (int32_t)(Num(p, "y", 0) * m_nStageSize)};
    };
    m_mapFacePos.clear();
    m_mapFaceScale.clear();
    if (CJsonNode* pFace = Member(pConfig, "facePos"))
        for (CJsonNode* c : pFace->Children()) {
            // These are the numbers DrawFace takes as nPlace, so 0 serves each name other than
            // left and right.
            int32_t nPlace = c->GetName() == "left" ? 1 : c->GetName() == "right" ? 2 : 0;
            m_mapFacePos[nPlace] = place(c);
            m_mapFaceScale[nPlace] = (float)Num(c, "z", 1.0);
        }
    m_mapKeyScale.clear();
    // Set before the loop, so that an entry named 0 can still replace it.
    m_mapKeyScale['0'] = 1.0f;
    m_mapPos.clear();
    if (CJsonNode* pNotePos = Member(m_pHandPos, "notePos"))
        for (CJsonNode* c : pNotePos->Children()) {
            const std::string& n = c->GetName();
            if (n.size() != 1 || !strchr("0BSTt", n[0]))
                continue;
            // 't' has only a scale of its own; its place is copied from 'T' after the loop.
            if (n[0] != 't')
                m_mapPos[n[0]] = place(c);
            m_mapKeyScale[n[0]] = (float)Num(c, "z", 1.0);
        }
    if (m_mapPos.count('T'))
        m_mapPos['t'] = m_mapPos['T'];
    // Rebuilt at every layout: points kept from the last one would pile up.
    for (auto& lst : m_lstTemplate)
        lst.clear();
    if (CJsonNode* pMove = Member(m_pHandPos, "movePos"))
        for (CJsonNode* c : pMove->Children())
            LoadMovePath(c);
    // Positions changed: paths are built anew.
    m_sLeft.nTemplate = m_sRight.nTemplate = -1;
    return BV_OK;
}

// Fills one template with the points of a configured movement. Needs m_nStageSize, so Layout calls
// it after the stage is set. A name that is not in the table goes to kMove000. Each point's t is
// its moment as a fraction of the whole move.
int32_t CViewDavaVideo::LoadMovePath(CJsonNode* pMember)
{
    if (!pMember)
        return BV_ERR_BADARG;
    int32_t nTemplate = kMove000;
    for (int32_t i = 0; i < kTemplates; ++i)
        if (pMember->GetName() == kTemplateNames[i])
            nTemplate = i;
    std::vector<PathPoint>& lst = m_lstTemplate[(size_t)nTemplate];
    // Matters when two members lead to the same template. If it already holds more than two
    // points, the new ones replace them from the start and any surplus old ones stay: two new
    // points over three leave the third. A shorter list is added to instead.
    bool bOverwrite = lst.size() > 2;
    size_t k = 0;
    for (CJsonNode* c : pMember->Children()) {
        PathPoint p;
        p.strName = c->GetName();
        p.x = (int32_t)(Num(c, "x", 0) * m_nStageSize);
        p.y = (int32_t)(Num(c, "y", 0) * m_nStageSize);
        p.z = (float)Num(c, "z", 1.0);
        p.t = (float)Num(c, "t", 0.0);
        if (bOverwrite && k < lst.size())
            lst[k] = p;
        else
            lst.push_back(p);
        ++k;
    }
    return BV_OK;
}

CViewDavaVideo::Pos CViewDavaVideo::KeyPos(char c) const
{
    auto it = m_mapPos.find(c);
    return it == m_mapPos.end() ? Pos() : it->second;
}

float CViewDavaVideo::KeyScale(char c) const
{
    auto it = m_mapKeyScale.find(c);
    return it == m_mapKeyScale.end() ? 1.0f : it->second;
}

// Gives 0 for a key without a picture, which DrawPicture refuses to draw.
uint32_t CViewDavaVideo::HandTexture(bool bLeft, char c) const
{
    const auto& m = bLeft ? m_mapLeftTex : m_mapRightTex;
    auto it = m.find(c);
    return it == m.end() ? 0 : it->second;
}

void CViewDavaVideo::MakeTextures()
{
    IDavaCanvas* pCanvas = Canvas();
    if (!pCanvas)
        return;
    // Kept for the destructor, which has to delete the textures on the canvas that made them.
    m_pTextureCanvas = pCanvas;
    float fScale = m_pInst && m_pInst->m_fScale > 0 ? m_pInst->m_fScale : 1.0f;
    auto make = [&](const char* szName, int32_t nSize) -> uint32_t {
        uint32_t n = pCanvas->CreateTexture();
        // Textures are made in screen pixels, hence the scale. The minimum of 1 keeps a tiny stage
        // from asking for a picture with no size.
        int32_t nSide = std::max(1, (int32_t)(nSize * fScale));
        pCanvas->SvgToTexture(DavaVideoArt(szName), nSide, nSide, n);
        return n;
    };
    m_nBackTexture = make("davaStage.svg", m_nStageSize);
    for (size_t i = 0; i < 12; ++i)
        m_nFaceTexture[i] = make(kFaceNames[i], m_nPicSize);
    for (size_t i = 0; i < 8; ++i)
        m_nHandTexture[i] = make(kHandNames[i], m_nPicSize);
    // Index i is the left picture and i + 4 the right one: 'S' is 2, so it gets handsl.svg and
    // handsr.svg.
    const char* szKeys = "0BST";
    for (size_t i = 0; i < 4; ++i) {
        m_mapLeftTex[szKeys[i]] = m_nHandTexture[i];
        m_mapRightTex[szKeys[i]] = m_nHandTexture[i + 4];
    }
    m_mapLeftTex['t'] = m_mapLeftTex['T'];
    m_mapRightTex['t'] = m_mapRightTex['T'];
}

int32_t CViewDavaVideo::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    if (!IsVisible())
        return BV_OK;
    CViewDavaBase::Draw(nA, nB, nLayer);
    if (!m_pPage || !m_pPage->ShowsAnimation())
        return BV_OK;
    if (m_bFirstDraw)
        MakeTextures();
    // Taken once per draw, so that the faces and both hands show the same moment.
    m_llNow = m_pScoreClock ? m_pScoreClock->GetTime() : 0;
    IDavaCanvas* pCanvas = Canvas();
    if (pCanvas && m_nBackTexture) {
        float fScale = m_pInst && m_pInst->m_fScale > 0 ? m_pInst->m_fScale : 1.0f;
        BVRect rcView;
        GetScreenRect(&rcView, nullptr);
        BVRect rc{rcView.left + (int32_t)(m_rcBack.left * fScale), rcView.top + (int32_t)(m_rcBack.top * fScale),
                  rcView.left + (int32_t)(m_rcBack.right * fScale), rcView.top + (int32_t)(m_rcBack.bottom * fScale)};
        pCanvas->DrawTexture(rc, m_nBackTexture, false);
    }
    for (int32_t nPlace = 0; nPlace < 3; ++nPlace)
        DrawFace(nPlace);
    int32_t nPreview = m_pPage->GetHandPreview();
    if (nPreview < 1) {
        // A hand that neither Seek nor an earlier draw has placed starts at rest.
        for (Hand* h : {&m_sLeft, &m_sRight})
            if (!h->bSet) {
                h->pos = KeyPos('0');
                h->bSet = true;
            }
        DrawHand(true);
        DrawHand(false);
    } else if (nPreview <= 7) {
        // Previews 1 to 7 show all points of one movement at once with the left rest picture; 8
        // shows both hands at 0, B and S. PageLink answers 0, so previews need a page given
        // through SetPage.
        static const int32_t kOrder[7] = {kMove02S, kMoveS20, kMove02B, kMoveB20, kMoveS2B, kMoveB2S, kMoveB00};
        for (const PathPoint& p : m_lstTemplate[(size_t)kOrder[nPreview - 1]])
            DrawPicture(Pos{p.x, p.y}, HandTexture(true, '0'), true, p.z);
    } else if (nPreview == 8) {
        for (char c : {'0', 'B', 'S'}) {
            DrawPicture(KeyPos(c), HandTexture(true, c), true, 1.0f);
            DrawPicture(KeyPos(c), HandTexture(false, c), false, 1.0f);
        }
    }
    m_bFirstDraw = 0;
    return BV_OK;
}

// Centres the picture on pos, with y measured up from the stage's bottom and x from its left side
// for the left hand, from its right side for the right. On a stage of 400 at the origin, scale 1,
// a 160 picture at (100, 50) has its corner at (20, 270) for the left hand and (220, 270) for the
// right, so one set of places serves both.
int32_t CViewDavaVideo::DrawPicture(const Pos& pos, uint32_t nTexture, bool bLeft, float fScale)
{
    IDavaCanvas* pCanvas = Canvas();
    if (!pCanvas || !nTexture)
        return BV_ERR_NOTHANDLED;
    float s = m_pInst && m_pInst->m_fScale > 0 ? m_pInst->m_fScale : 1.0f;
    BVRect rcView;
    GetScreenRect(&rcView, nullptr);
    float a = m_nPicSize * s * fScale;
    float fLeft = rcView.left + m_rcStage.left * s;
    float fTop = rcView.top + m_rcStage.top * s;
    float fSide = m_nStageSize * s;
    float x = bLeft ? fLeft + pos.x * s - a / 2 : fLeft + fSide - a / 2 - pos.x * s;
    float y = fTop + fSide - a / 2 - pos.y * s;
    BVRect rc{(int32_t)std::lround(x), (int32_t)std::lround(y), (int32_t)std::lround(x + a), (int32_t)std::lround(y + a)};
    pCanvas->DrawTexture(rc, nTexture, false);
    return BV_OK;
}

int32_t CViewDavaVideo::DrawFace(int32_t nPlace)
{
    // The first note of the score, in its order, struck in the last kFaceMs: only the
    // notes that start in that span are looked at.
    auto itFrom = std::lower_bound(m_lstByStart.begin(), m_lstByStart.end(), m_llNow - kFaceMs,
                                   [this](size_t i, int64_t t) { return m_lstAll[i].llStart <= t; });
    const Note* pFirst = nullptr;
    size_t nFirst = m_lstAll.size();
    // The index runs by time, yet the note wanted is the first in score order, so the loop goes
    // through the whole span and keeps the smallest index.
    for (auto it = itFrom; it != m_lstByStart.end() && m_lstAll[*it].llStart <= m_llNow; ++it) {
        const Note& n = m_lstAll[*it];
        char c = KeyOf(n.strKey);
        if (c == '0' || *it >= nFirst)
            continue;
        // Place 0 reacts to B from either hand, place 1 to the other left-hand keys and place 2 to
        // the other right-hand keys.
        if (nPlace == 0 ? c == 'B' : (c != 'B' && n.bLeft == (nPlace == 1))) {
            pFirst = &n;
            nFirst = *it;
        }
    }
    if (pFirst != nullptr) {
        const Note& n = *pFirst;
        char c = KeyOf(n.strKey);
        int64_t llAge = m_llNow - n.llStart;
        // The note's age picks the picture within its group of four. A left-hand S struck 90 ms
        // ago gives 1 + 4 = 5, faceL2.svg.
        size_t nIndex = llAge <= 80 ? 0 : llAge <= 100 ? 1 : 3;
        if (c != 'B')
            nIndex += n.bLeft ? 4 : 8;
        auto itPos = m_mapFacePos.find(nPlace);
        auto itScale = m_mapFaceScale.find(nPlace);
        // True as bLeft measures every face place from the stage's left side, without the
        // mirroring used for the right hand.
        return DrawPicture(itPos == m_mapFacePos.end() ? Pos() : itPos->second, m_nFaceTexture[nIndex], true,
                           itScale == m_mapFaceScale.end() ? 1.0f : itScale->second);
    }
    return BV_OK;
}

// Builds the list of places a hand goes through from one key to another: the start at t 0, the
// template's points, the end at t 1. PointAt shows a point unchanged until the next is due, so
// long stretches are filled with points in between to make the motion smooth.
void CViewDavaVideo::BuildPath(Hand& h, int32_t nTemplate, const Pos& from, const Pos& to, int64_t nDuration)
{
    // The path is kept from draw to draw and rebuilt only when the movement, its ends or its
    // duration change. Layout sets nTemplate to -1 to force that.
    if (!h.lstPath.empty() && h.nTemplate == nTemplate && h.posFrom == from && h.posTo == to &&
        h.llDuration == nDuration)
        return;
    h.nTemplate = nTemplate;
    h.posFrom = from;
    h.posTo = to;
    h.llDuration = nDuration;
    std::vector<PathPoint> lst;
    lst.push_back(PathPoint{"Beg", from.x, from.y, 1.0f, 0.0f});
    for (const PathPoint& p : m_lstTemplate[(size_t)nTemplate])
        lst.push_back(p);
    lst.push_back(PathPoint{"End", to.x, to.y, 1.0f, 1.0f});
    h.lstPath.clear();
    for (size_t i = 0; i < lst.size(); ++i) {
        h.lstPath.push_back(lst[i]);
        if (i + 1 == lst.size())
            break;
        const PathPoint& a = lst[i];
        const PathPoint& b = lst[i + 1];
        double fFrom = a.t * (double)nDuration, fTo = b.t * (double)nDuration;
        if (fTo - fFrom <= kSplitMs)
            continue;
        // Added points fall on whole multiples of kStepMs strictly inside the stretch. With a step
        // of 10, a stretch from 25 to 60 would get 30, 40 and 50. They keep the scale of the point
        // they follow.
        for (int64_t m = ((int64_t)fFrom / kStepMs + 1) * kStepMs; m < fTo; m += kStepMs) {
            double f = (m - fFrom) / (fTo - fFrom);
            PathPoint p{" ", (int32_t)std::lround(a.x + (b.x - a.x) * f), (int32_t)std::lround(a.y + (b.y - a.y) * f),
                        a.z, (float)(a.t + (b.t - a.t) * f)};
            h.lstPath.push_back(p);
        }
    }
}

// Finds the point in force now: each holds from just after its own time up to and including the
// next one's, the last until llEnd. On or before the first point's time the result is null, and
// DrawHand then draws the rest picture at the hand's last place.
const CViewDavaVideo::PathPoint* CViewDavaVideo::PointAt(const Hand& h, int64_t llBase, int64_t llDuration,
                                                         int64_t llEnd) const
{
    for (size_t k = 0; k < h.lstPath.size(); ++k) {
        double fStart = llBase + h.lstPath[k].t * (double)llDuration;
        double fEnd = k + 1 < h.lstPath.size() ? llBase + h.lstPath[k + 1].t * (double)llDuration : (double)llEnd;
        if (fStart < m_llNow && m_llNow <= fEnd)
            return &h.lstPath[k];
    }
    return nullptr;
}

// Finds the note whose span holds the present moment and draws the hand struck, moving or resting.
// Each branch also stores the place in h.pos, which the last lines draw with the rest picture when
// no stroke or movement applies, as before the first note.
int32_t CViewDavaVideo::DrawHand(bool bLeft)
{
    const std::vector<Note>& lst = bLeft ? m_lstLeft : m_lstRight;
    Hand& h = bLeft ? m_sLeft : m_sRight;
    const int64_t now = m_llNow;
    for (size_t i = 0; i < lst.size(); ++i) {
        const Note& n = lst[i];
        int64_t v = n.llStart;
        bool bLast = i + 1 == lst.size();
        // A note's span lasts until the hand's next stroke, or to its own end if it is the last.
        int64_t R = bLast ? v + n.llLength : lst[i + 1].llStart;
        if (R < now)
            continue;
        if (now < v)
            break;
        char k = KeyOf(n.strKey);
        if (now < v + kHitMs) {
            DrawPicture(KeyPos(k), HandTexture(bLeft, k), bLeft, 1.0f);
            h.pos = KeyPos(k);
            return BV_OK;
        }
        if (bLast) {
            h.pos = KeyPos('0');
            break;
        }
        char c = KeyOf(lst[i + 1].strKey);
        int64_t C = lst[i + 1].llStart;
        double fBeat = 60000.0 / (n.fTempo > 0 ? n.fTempo : 120.0f);
        // A gap longer than a beat sends the hand to rest and back; a shorter one moves it
        // straight to the next key. At tempo 120, u is 252: with 1000 ms between strokes the hand
        // returns during the first 252 ms, rests, and sets out again at 748. With 500 ms it takes
        // the whole gap for one move.
        bool bLong = (int64_t)fBeat + 2 < C - v;
        double u = fBeat * 0.5 + 2;
        int64_t D = bLong ? (int64_t)u : C - v;
        if (now < v + D) {
            int32_t nTemplate;
            Pos to;
            if (bLong) {
                // Keys other than B share the S templates here; the path still starts and ends at
                // the real keys' places.
                nTemplate = k == 'B' ? kMoveB20 : kMoveS20;
                to = KeyPos('0');
            } else if (KeyPos(k).x == KeyPos(c).x) {
                nTemplate = k == 'B' ? kMoveB00 : kMove000;
                // The hand stays over one spot, so the template's points are moved to this key.
                // Both hands share the template, so this has to come before BuildPath copies it.
                if (nTemplate == kMove000)
                    for (PathPoint& p : m_lstTemplate[kMove000]) {
                        p.x = KeyPos(k).x;
                        p.y = KeyPos(k).y;
                    }
                to = KeyPos(c);
            } else {
                nTemplate = k == 'B' ? kMoveB2S : kMoveS2B;
                to = KeyPos(c);
            }
            BuildPath(h, nTemplate, KeyPos(k), to, D);
            if (const PathPoint* p = PointAt(h, v, D, C)) {
                // The picture changes to the next key's halfway through the move.
                char cPic = now < v + D / 2 ? k : c;
                DrawPicture(Pos{p->x, p->y}, HandTexture(bLeft, cPic), bLeft, p->z * KeyScale(k));
                h.pos = Pos{p->x, p->y};
                return BV_OK;
            }
            break;
        }
        if (bLong) {
            int64_t llFrom = C - (int64_t)u;
            if (now < llFrom) {
                // The next note lies ahead, so the loop then ends and the rest picture is drawn
                // here.
                h.pos = KeyPos('0');
                continue;
            }
            BuildPath(h, c == 'B' ? kMove02B : kMove02S, KeyPos('0'), KeyPos(c), (int64_t)u);
            if (const PathPoint* p = PointAt(h, llFrom, (int64_t)u, C)) {
                DrawPicture(Pos{p->x, p->y}, HandTexture(bLeft, c), bLeft, p->z * KeyScale(k));
                h.pos = Pos{p->x, p->y};
                return BV_OK;
            }
            break;
        }
    }
    DrawPicture(h.pos, HandTexture(bLeft, '0'), bLeft, 1.0f);
    return BV_OK;
}

int32_t CViewDavaVideo::onMouseDown(int32_t, int32_t, int32_t, bool bHit)
{
    return IsVisible() && bHit ? BV_OK : BV_ERR_NOTHANDLED;
}

int32_t CViewDavaVideo::onMouseMove(int32_t, int32_t, int32_t, bool)
{
    return BV_ERR_NOTHANDLED;
}

// Without a clock the score counts as stopped, so a click starts it. The result is
// BV_ERR_NOTHANDLED even when the click has played or paused.
int32_t CViewDavaVideo::onMouseUp(int32_t, int32_t, int32_t, bool bHit)
{
    if (IsVisible() && bHit && m_pScorePage) {
        if (!m_pScoreClock || m_pScoreClock->IsPaused())
            m_pScorePage->PlayAll();
        else
            m_pScorePage->PauseAll(0, 0, nullptr);
    }
    return BV_ERR_NOTHANDLED;
}

int32_t CViewDavaVideo::onKeyUp(uint32_t, int32_t)
{
    return BV_ERR_NOTHANDLED;
}
