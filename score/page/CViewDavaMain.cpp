/*
 * Runs the score page: it opens a score, hands its data to the child views and keeps them on one
 * clock. A path waiting in m_strPending is opened on the next tick; a JSON score is parsed, while
 * another path is converted from MIDI into a new document. The root node then goes to the image,
 * animation, mixer and pane in turn, and they share the document, so it must outlive their use of
 * it. Play, pause and seek fan out from here to the children and the clock. The file also holds
 * the icon configuration, the texture cache, the page layout and the saved note settings.
 */
#include "score/page/CViewDavaMain.h"

#include "catalogue/list/CViewDavaListWnd.h"

#include "foundation/BVLog.h"
#include "foundation/BVUtilFile.h"
#include "foundation/BVUtilText.h"
#include "foundation/CBaseFile.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMainBase.h"
#include "media/net/CDownHttpWeb.h"
#include "score/midi/CDavaMidiConvert.h"
#include "score/page/CDavaScore.h"
#include "score/page/CViewDavaImage.h"
#include "score/page/CViewDavaItem.h"
#include "score/page/CViewDavaItemModel.h"
#include "score/page/IDavaCanvas.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

using namespace davascore;

namespace {

constexpr const char* kTag = "davaMain";
// Doubles as the marker inside a score path: OpenPending cuts the path behind it to get the folder
// base, and looks for a local copy under the same tail.
constexpr const char* kDavaDir = "dava/";

// The configuration used when the application folder has no bvConfig.json:
// the height levels, a picture for every key a MIDI file can name (its icon
// by the key's first character), the count-in numbers and the places of the
// animation panel's hands and faces on its stage (y counts upward).
const std::string& DefaultConfig()
{
    // The text is built once, at the first call, and then lives until the program ends, so callers
    // may keep its c_str().
    static const std::string s = [] {
        std::string t =
            R"({"handPos":{"scale":0.42,"notePos":{"0":{"x":0.2,"y":0.2,"z":1},"B":{"x":0.4,"y":0.36,"z":1},)"
            R"("S":{"x":0.16,"y":0.44,"z":1},"T":{"x":0.28,"y":0.64,"z":1},"t":{"z":0.85}},"movePos":{)"
            R"("move000":{"up":{"x":0,"y":0,"z":1.2,"t":0.5}},"moveB00":{"up":{"x":0.4,"y":0.42,"z":1.2,"t":0.5}},)"
            R"("move02S":{"up":{"x":0.16,"y":0.3,"z":1.15,"t":0.5}},"moveS20":{"up":{"x":0.2,"y":0.3,"z":1.1,"t":0.5}},)"
            R"("move02B":{"up":{"x":0.3,"y":0.26,"z":1.15,"t":0.5}},"moveB20":{"up":{"x":0.3,"y":0.24,"z":1.1,"t":0.5}},)"
            R"("moveS2B":{"up":{"x":0.28,"y":0.5,"z":1.2,"t":0.5}},"moveB2S":{"up":{"x":0.3,"y":0.52,"z":1.2,"t":0.5}}}},)"
            R"("facePos":{"drum":{"x":0.5,"y":0.87,"z":0.75},"left":{"x":0.14,"y":0.87,"z":0.55},)"
            R"("right":{"x":0.86,"y":0.87,"z":0.55}},)"
            R"("height":{"0":0.15,"1":0.25,"2":0.52,"3":0.6,"4":0.75,"5":0.9,"6":1.0},"icon":{)";
        std::set<std::string> setDone;
        for (int32_t k = 0; k < 128; ++k) {
            // Several of the 128 keys can share a name; the set lets each name in once, as a
            // repeated member would leave the JSON object with duplicate keys.
            std::string strKey = KeyName(k);
            if (!setDone.insert(strKey).second)
                continue;
            t += "\"" + strKey + R"(":{"000":{"pos":"0,0,16,22","svg":")" +
                 CViewDavaItem::DefaultPicture(strKey, false) + "\"}},";
        }
        // The key loop leaves a comma behind its last entry, so "1" is added without one and "2"
        // to "9" each bring their own.
        for (char c = '1'; c <= '9'; ++c)
            t += std::string(c == '1' ? "" : ",") + "\"" + c + R"(":{"000":{"pos":"0,0,16,22","svg":")" + c + "\"}}";
        // The two braces close "icon" and then the root object.
        return t + "}}";
    }();
    return s;
}

// The map is created at the first call, so a RegisterChild run while static objects are still
// being set up finds it ready, whatever the order of the source files.
std::map<std::string, CViewDavaMain::ChildCreator>& Creators()
{
    static std::map<std::string, CViewDavaMain::ChildCreator> map;
    return map;
}

// A null parent gives null, which lets lookups be nested without a check between them, as
// FindIconEntry does. With duplicate names the first child wins.
CJsonNode* ChildNamed(CJsonNode* p, const char* szName)
{
    if (p == nullptr)
        return nullptr;
    for (CJsonNode* c : p->Children())
        if (c->GetName() == szName)
            return c;
    return nullptr;
}

// Folders, pipes and devices count as missing; stat follows links, so a link to a regular file
// passes.
bool FileExists(const std::string& strPath)
{
    struct stat st;
    return stat(strPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Must run before CreateFromJson, which skips a child whose name has no creator. Registering a
// name again replaces its creator.
void CViewDavaMain::RegisterChild(const char* szName, ChildCreator fn)
{
    Creators()[szName] = fn;
}

// The page is its own score page and owns the clock, which CreateFromJson lends to the children.
// Without an instance the folder base starts empty.
CViewDavaMain::CViewDavaMain(CViewInst* pInst) : CViewDavaBase(pInst), m_pClock(new CBaseClock(nullptr))
{
    m_nKind = BV_VIEW_PAGE;
    if (pInst != nullptr)
        m_strFolderBase = pInst->m_strHttpBase + kDavaDir;
    m_pScoreClock = m_pClock.get();
    m_pScorePage = this;
    ResetLevels();
}

// Textures go first because deleting them needs the canvas, which is still a live member here.
CViewDavaMain::~CViewDavaMain()
{
    ReleaseTextures();
    // The children hold nodes of the documents: they go first.
    DeleteChildren();
}

// Sets the same seven heights as the built-in configuration, so a configuration file may name just
// some levels and the others keep a value.
void CViewDavaMain::ResetLevels()
{
    m_mapLevel = {{0, 0.15f}, {1, 0.25f}, {2, 0.52f}, {3, 0.6f}, {4, 0.75f}, {5, 0.9f}, {6, 1.0f}};
}

// A canvas set from outside wins. Otherwise a GL canvas is kept for the instance's current draw
// object and made anew when that object changes; the result is null while there is none, so
// callers check it.
IDavaCanvas* CViewDavaMain::Canvas()
{
    if (m_pCanvas != nullptr)
        return m_pCanvas;
    CViewDraw* pDraw = m_pInst != nullptr ? m_pInst->m_pDraw : nullptr;
    if (pDraw != m_pCanvasDraw) {
        m_pGlCanvas = NewDavaGlCanvas(pDraw);
        m_pCanvasDraw = pDraw;
    }
    return m_pGlCanvas.get();
}

// Entries of 0 are pictures that failed to render and own no texture. The map is emptied even
// without a canvas, so PictureTexture starts afresh.
void CViewDavaMain::ReleaseTextures()
{
    IDavaCanvas* pCanvas = Canvas();
    for (auto& kv : m_mapTexture)
        if (pCanvas != nullptr && kv.second != 0)
            pCanvas->DeleteTexture(kv.second);
    m_mapTexture.clear();
}

// Textures are cached by name and size; 0 means there is no picture. The handles belong to
// m_mapTexture, so a caller must not delete them, and they are void after ReleaseTextures.
uint32_t CViewDavaMain::PictureTexture(const std::string& strName, int32_t nWidth, int32_t nHeight)
{
    if (nWidth <= 0 || nHeight <= 0)
        return 0;
    std::string strKey = std::to_string(nHeight) + strName + "x" + std::to_string(nWidth);
    auto it = m_mapTexture.find(strKey);
    if (it != m_mapTexture.end())
        return it->second;
    IDavaCanvas* pCanvas = Canvas();
    uint32_t nTex = 0;
    if (pCanvas != nullptr) {
        // A name with an entry in m_mapPicText is drawn from that entry; any other name is itself
        // passed to the canvas as the picture.
        auto itText = m_mapPicText.find(strName);
        const std::string& strSvg = itText != m_mapPicText.end() ? itText->second : strName;
        nTex = pCanvas->CreateTexture();
        if (nTex != 0 && !pCanvas->SvgToTexture(strSvg, nWidth, nHeight, nTex)) {
            pCanvas->DeleteTexture(nTex);
            nTex = 0;
        }
    }
    // A picture that does not render is not tried again every frame.
    m_mapTexture[strKey] = nTex;
    return nTex;
}

// Starts from the default levels, then reads the file in the document folder, or the built-in text
// if that file is absent or does not parse. Just the names starting with 1 to 9 are taken into the
// picture maps here; FindIconEntry reads the other icons straight from the configuration.
int32_t CViewDavaMain::LoadIconConfig()
{
    ResetLevels();
    CJsonNode* pRoot = nullptr;
    if (m_pInst != nullptr && !m_pInst->m_strDocFolder.empty())
        pRoot = m_jsnConfig.LoadFile((m_pInst->m_strDocFolder + kConfigFile).c_str());
    if (pRoot == nullptr)
        pRoot = m_jsnConfig.Parse(DefaultConfig().c_str(), (int)DefaultConfig().size());
    if (CJsonNode* pHeight = ChildNamed(pRoot, "height")) {
        for (CJsonItem* pItem : pHeight->Items())
            m_mapLevel[atoi(pItem->GetName().c_str())] = (float)atof(pItem->GetValue().c_str());
    }
    float fScale = m_pInst != nullptr ? m_pInst->m_fScale : 1.0f;
    if (CJsonNode* pIcon = ChildNamed(pRoot, "icon")) {
        for (CJsonNode* pMember : pIcon->Children()) {
            const std::string& strName = pMember->GetName();
            if (strName.empty() || strName[0] < '1' || strName[0] > '9')
                continue;
            CJsonNode* p000 = ChildNamed(pMember, "000");
            if (p000 == nullptr)
                continue;
            // Only the presence of "svg" matters here, not its text: the entry for "3" becomes
            // "ViewDava_Count3".
            if (p000->FindItem("svg") != nullptr)
                m_mapPicText[strName] = std::string("ViewDava_Count") + strName[0];
            // All four numbers must be read, or the picture gets no area. At scale 1.5 "0,0,16,22"
            // becomes 0, 0, 24, 33; fractions are cut off.
            int a[4];
            if (sscanf(p000->GetString("pos").c_str(), "%d,%d,%d,%d", &a[0], &a[1], &a[2], &a[3]) == 4)
                m_mapPicArea[strName] = {(int32_t)(a[0] * fScale), (int32_t)(a[1] * fScale), (int32_t)(a[2] * fScale),
                                         (int32_t)(a[3] * fScale)};
        }
    }
    // During the first load the children do not exist yet, so this takes effect on later calls
    // such as the one from SetSmallNote.
    if (m_pVideoPart != nullptr)
        m_pVideoPart->Relayout();
    return 0;
}

// Loads the configuration first, then builds the children from the node. The part pointers stay
// null for a child that is absent or lacks the interface, which is why the other methods test them
// before each use.
int32_t CViewDavaMain::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    if (m_pInst != nullptr) {
        m_pInst->m_nLayoutSwipe = 12;
        m_pInst->m_nScoreRowBase = 100;
    }
    m_aFlag[kFlagRepeat] = 0;
    LoadIconConfig();
    if (m_pInst != nullptr && !m_pInst->m_strDocFolder.empty()) {
        std::string strRes = m_pInst->m_strDocFolder + kViewResFile;
        if (FileExists(strRes)) {
            // A layout file in the document folder replaces the given node by the first child of
            // its root. The document is a member, so the nodes stay valid after this method.
            CJsonNode* pRes = m_jsnViewRes.LoadFile(strRes.c_str());
            if (pRes != nullptr && pRes->ChildCount() > 0)
                pNode = pRes->Children()[0];
        }
    }
    CViewDavaBase::CreateFromJson(pParent, pNode);
    if (pNode != nullptr) {
        for (CJsonNode* pChild : pNode->Children()) {
            const std::string& strName = pChild->GetName();
            CViewBase* pView = nullptr;
            if (strName == kImageName) {
                m_pImage = new CViewDavaImage(m_pInst);
                m_pImage->Link(this);
                pView = m_pImage;
            } else if (strName == kPaneName || strName == kVideoName || strName == kAudioName) {
                auto it = Creators().find(strName);
                if (it == Creators().end() || it->second == nullptr)
                    continue;
                pView = it->second(m_pInst);
                if (pView == nullptr)
                    continue;
                // Page and clock are set before the child's own CreateFromJson, so it can already
                // use them there.
                if (auto* pDava = dynamic_cast<CViewDavaBase*>(pView)) {
                    pDava->m_pScorePage = this;
                    pDava->m_pScoreClock = m_pClock.get();
                }
                if (strName == kPaneName) {
                    m_pPane = pView;
                    m_pPanePart = dynamic_cast<IDavaPane*>(pView);
                } else if (strName == kVideoName) {
                    m_pVideo = pView;
                    m_pVideoPart = dynamic_cast<IDavaAnimation*>(pView);
                } else {
                    m_pAudio = pView;
                    m_pMixerPart = dynamic_cast<IDavaMixer*>(pView);
                }
            } else {
                continue;
            }
            pView->CreateFromJson(this, pChild);
            AddChild(pView);
        }
    }
    m_pLogo = FindView(kLogoName);
    return BV_OK;
}

// Returns an empty string for a failed read as well as for an empty file; callers treat both as no
// data. The length is passed along because MIDI data can contain zero bytes.
std::string CViewDavaMain::FetchText(const std::string& strPath)
{
    if (IsHttpUrl(strPath)) {
        CDownHttpWeb down(nullptr, nullptr);
        return down.Down(strPath.c_str());
    }
    CBaseFile file(strPath.c_str(), true, -1);
    const char* pData = file.GetData();
    return pData != nullptr ? std::string(pData, (size_t)file.GetLength()) : std::string();
}

// Writes the converted score into pRoot. Downloaded data is converted from memory, a local file by
// its path. OpenScore ignores the result, so a failed conversion still opens the score with what
// its root already holds.
int32_t CViewDavaMain::ConvertMidi(const char* szPath, CJsonNode* pRoot)
{
    if (szPath == nullptr || pRoot == nullptr)
        return BV_ERR_BADARG;
    int32_t nRet = BV_ERR_NOTHANDLED;
    // A score from the site names its MIDI file on the site too.
    if (IsHttpUrl(szPath)) {
        std::string strData = FetchText(szPath);
        if (strData.empty()) {
            BVLOGW_AT(nullptr, kTag, "No MIDI data from %s: the score stays empty.", szPath);
            return BV_ERR_NOTHANDLED;
        }
        nRet = CDavaMidiConvert::ConvertData((const uint8_t*)strData.data(), strData.size(), pRoot);
    } else if (!FileExists(std::string(szPath))) {
        // A FIFO or a device would block the window's thread on its first read.
        BVLOGW_AT(nullptr, kTag, "The MIDI file %s is no regular file: the score stays empty.", szPath);
        return BV_ERR_NOTHANDLED;
    } else {
        nRet = CDavaMidiConvert::ConvertMidi(szPath, pRoot);
    }
    if (nRet < 0)
        BVLOGW_AT(nullptr, kTag, "%s is no MIDI file the score can show (0x%08X): the score stays empty.", szPath,
                  (unsigned)nRet);
    return nRet;
}

bool CViewDavaMain::SafeMidiName(const std::string& strFile)
{
    if (IsHttpUrl(strFile))
        return true;
    // A local name must be relative, with forward slashes and no scheme, since OpenScore appends
    // it to the folder base: "songs/a.mid" passes, "/songs/a.mid" does not.
    return !strFile.empty() && strFile[0] != '/' && strFile.find('\\') == std::string::npos &&
           strFile.find("://") == std::string::npos && !HasParentSegment(strFile);
}

// Returns 0 once m_pData points to the new root. The new document is held locally until then, so
// an early return discards it and leaves m_pScore alive for the children.
int32_t CViewDavaMain::OpenScore(const char* szPath, int32_t, int64_t)
{
    if (szPath == nullptr)
        return BV_ERR_BADARG;
    PauseAll(0, 0, nullptr);
    m_pClock->Sync(0);
    // The cached icon node lies in the score being replaced, so it is dropped before the document
    // can change.
    m_pIconCache = nullptr;
    m_bIconCached = false;
    std::string strPath = szPath;
    auto pDoc = std::make_unique<CDornJson>();
    if (strPath.find(".json") != std::string::npos) {
        std::string strText = FetchText(strPath);
        if (strText.empty()) {
            BVLOGW_AT(nullptr, kTag, "No score text from %s.", strPath.c_str());
            return BV_ERR_FAILED;
        }
        CJsonNode* pRoot = pDoc->Parse(strText.data(), (int)strText.size());
        if (pRoot == nullptr) {
            // The children keep the document they were given until their next data.
            BVLOGW_AT(nullptr, kTag, "The score %s does not parse.", strPath.c_str());
            m_pData = nullptr;
            return BV_ERR_FAILED;
        }
        if (CJsonNode* pMidi = ChildNamed(pRoot, kMidi)) {
            std::string strFile = pMidi->GetString(kFile);
            // The name comes from the score: a file of the site or of the score folder, never any local path.
            if (!strFile.empty() && !SafeMidiName(strFile)) {
                BVLOGW_AT(nullptr, kTag, "The score %s names its MIDI file %s outside its folder: not read.",
                          strPath.c_str(), strFile.c_str());
            } else if (!strFile.empty()) {
                if (!IsHttpUrl(strFile))
                    strFile = m_strFolderBase + strFile;
                ConvertMidi(strFile.c_str(), pRoot);
            }
        }
        // The children still hold nodes of the old document. It is kept as the previous score
        // until OpenPending has given them the new data.
        m_pPrevScore = std::move(m_pScore);
        m_pScore = std::move(pDoc);
        m_pData = pRoot;
        // Favourites are keyed by the bare file name: "songs/a.json" is looked up as "a.json".
        size_t nSlash = strPath.rfind('/');
        std::string strName = nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
        if (m_pPanePart != nullptr) {
            auto it = m_mapFavourite.find(strName);
            // A score counts as a favourite unless the map holds 2 for it, so one without an entry
            // does too.
            m_pPanePart->SetFavourite(it == m_mapFavourite.end() || it->second != 2);
        }
        return 0;
    }
    // The version item keeps the root from being empty, so OpenPending passes the score on to the
    // children even when the conversion adds nothing.
    CJsonNode* pRoot = pDoc->Parse("{}", 2);
    pDoc->AddItemInt(pRoot, kVer, 1);
    ConvertMidi(strPath.c_str(), pRoot);
    m_pPrevScore = std::move(m_pScore);
    m_pScore = std::move(pDoc);
    m_pData = pRoot;
    SetVisible(1);
    if (m_pImage != nullptr)
        m_pImage->SetVisible(1);
    return 0;
}

// Derives the beat and bar length in milliseconds. At tempo 120 in 6/8 a quarter is 500, halved to
// 250 for the eighth, and the bar is 6 * 250 = 1500. Without a signature both lengths are 0, which
// users of them must expect.
void CViewDavaMain::UpdateTiming()
{
    CJsonNode* pFormat = ChildNamed(m_pData, kFormat);
    // Every score starts from no signature: a score without one never times by the last one's.
    m_nBeatBar = 0;
    m_nBeatNote = 4;
    if (pFormat != nullptr && pFormat->FindItem(kBeatBar) != nullptr) {
        m_nBeatBar = ReadInt(pFormat, kBeatBar);
        m_nBeatNote = ReadInt(pFormat, kBeatNote);
    }
    // A score without a tempo keeps the last one; 0 or less would divide by nothing.
    if (pFormat != nullptr && pFormat->FindItem(kBpm) != nullptr)
        m_fTempo = (float)ReadDouble(pFormat, kBpm);
    // Written as a negation so that a tempo that is not a number also falls back to 120.
    if (!(m_fTempo > 0.0f))
        m_fTempo = 120.0f;
    if (m_nBeatBar > 0) {
        m_nBeatLength = DavaClamp32(60000.0 / m_fTempo);
        if (m_nBeatNote == 8)
            m_nBeatLength /= 2;
        // Multiplied as double, so a very long bar does not overflow an integer before the clamp.
        m_nBarLength = DavaClamp32((double)m_nBeatLength * m_nBeatBar);
    } else {
        m_nBeatLength = 0;
        m_nBarLength = 0;
    }
}

// Runs from the tick. It prefers a local copy of the score, sets the folder base, opens the score,
// and then distributes the data.
void CViewDavaMain::OpenPending()
{
    std::string strPath = m_strPending;
    // Cleared before opening, so a score that fails is not tried again on every tick.
    m_strPending.clear();
    m_strScorePath = strPath;
    size_t nDava = strPath.find(kDavaDir);
    if (nDava != std::string::npos && m_pInst != nullptr && !m_pInst->m_strDocFolder.empty()) {
        // The part from "dava/" on is looked up in the document folder: "x/dava/songs/a.json"
        // becomes that folder plus "dava/songs/a.json". m_strScorePath keeps the path as
        // requested.
        std::string strLocal = m_pInst->m_strDocFolder + strPath.substr(nDava);
        if (FileExists(strLocal)) {
            strPath = strLocal;
            nDava = strPath.find(kDavaDir);
        }
    }
    std::string strBase = m_strFolderBase;
    // Must happen before OpenScore, which joins a relative MIDI name to this base. For
    // "x/dava/songs/a.json" the base is "x/dava/".
    if (nDava != std::string::npos)
        m_strFolderBase = strPath.substr(0, nDava + strlen(kDavaDir));
    m_fSpeed = 1.0f;
    int32_t nRet = OpenScore(strPath.c_str(), 0, 0);
    if (nRet != 0) {
        // The lists join their names to the folder base: a base left on a folder that
        // failed (a stored link to a site that moved) would fail every score after it.
        m_strFolderBase = m_pInst != nullptr ? m_pInst->m_strHttpBase + kDavaDir : strBase;
        BVLOGW_AT(nullptr, kTag, "The score %s did not open (0x%08X); scores load from %s again.", strPath.c_str(),
                  (unsigned)nRet, m_strFolderBase.c_str());
    } else if (m_pData != nullptr && m_pData->ChildCount() + m_pData->ItemCount() > 0) {
        // The timing is worked out before any child receives the data, so none of them meets the
        // last score's beat length.
        UpdateTiming();
        if (m_pImage != nullptr)
            m_pImage->SetJsonData(m_pData);
        if (m_pVideoPart != nullptr)
            m_pVideoPart->SetJsonData(m_pData);
        if (m_pMixerPart != nullptr)
            m_pMixerPart->SetJsonData(m_pData);
        if (m_pPanePart != nullptr)
            m_pPanePart->SetJsonData(m_pData);
        // All four parts have their new data by now, so the old document can be freed; doing it
        // earlier would leave them with dangling nodes.
        m_pPrevScore.reset();
    }
    // The list window keeps the user's history and the score to offer after a restart.
    if (auto* pList = dynamic_cast<CViewDavaListWnd*>(FindPage(kListPage)))
        pList->AddHistory(m_strScorePath.c_str());
    if (m_aFlag[kFlagReturnCate] != 0) {
        if (CViewBase* pCate = FindPage(kCatePage))
            if (CViewBase* pBttn = pCate->FindView("viewBttnDava"))
                pBttn->Click(0);
    }
}

// A pending score takes precedence over the end of the tracks. At the end, the page either returns
// to the first bar, playing on if the loop flag is set, or goes back to the start of the A-B loop.
int32_t CViewDavaMain::onTick(int32_t nA, int64_t nB)
{
    if (!m_strPending.empty()) {
        OpenPending();
    } else if (m_pMixerPart != nullptr && m_pMixerPart->TracksEnded() && m_pClock->GetTime() != 0) {
        // m_nLoopStart is a bar number counted from 1; anything below means that no A-B loop is
        // set.
        if (m_nLoopStart < 1) {
            PauseAll(0, 0, nullptr);
            SeekAll(m_lstBarStart.empty() ? 0 : m_lstBarStart.front(), 0);
            if (m_aFlag[kFlagLoop] != 0) {
                PlayAll();
            } else {
                if (m_pPanePart != nullptr)
                    m_pPanePart->ShowPlayControls();
                if (m_pImage != nullptr) {
                    m_pImage->SetVisible(1);
                    m_pImage->Invalidate(1, nullptr);
                }
            }
        } else if (!m_pClock->IsRunning() || m_pClock->GetTime() >= m_nLoopEndTime) {
            // The mixer ends the loop as it mixes, ahead of what is heard: going back only
            // once the clock is there lets the loop's last beat play out.
            size_t n = (size_t)m_nLoopStart - 1;
            // Start bar 3 uses entry 2 of the list. SeekAll resumes by itself if the clock was
            // running, so no PlayAll is needed.
            SeekAll(n < m_lstBarStart.size() ? m_lstBarStart[n] : 0, 1);
            Invalidate(1, nullptr);
        }
    }
    return CViewDavaBase::onTick(nA, nB);
}

// Snaps to the last bar start at or before nMs. With starts 0, 2000 and 4000, a seek to 3100 goes
// to 2000 plus kSeekPastStart; a time before the first start is used as it is. The search from the
// back relies on ascending starts.
int32_t CViewDavaMain::SeekAll(int64_t nMs, int32_t)
{
    int64_t t = nMs;
    for (auto it = m_lstBarStart.rbegin(); it != m_lstBarStart.rend(); ++it) {
        if (*it <= nMs) {
            t = *it + kSeekPastStart;
            break;
        }
    }
    // Read before PauseAll, which stops the clock and would make this false every time.
    bool bRunning = m_pClock->IsRunning();
    PauseAll(0, 0, nullptr);
    // The clock is set here only if there is no mixer or it does not handle the seek. When paused,
    // it is set below in either case.
    if (m_pMixerPart == nullptr || m_pMixerPart->Seek(t) == BV_ERR_NOTHANDLED)
        m_pClock->Sync(t);
    if (m_pImage != nullptr)
        m_pImage->Seek(t);
    if (m_pVideoPart != nullptr)
        m_pVideoPart->Seek(t);
    if (bRunning) {
        PlayAll();
    } else {
        m_pClock->Sync(t);
        Invalidate(1, nullptr);
        if (m_pImage != nullptr)
            m_pImage->Invalidate(1, nullptr);
    }
    return 0;
}

int32_t CViewDavaMain::PlayAll()
{
    if (m_pImage != nullptr)
        m_pImage->Play();
    m_pClock->Resume();
    if (m_pMixerPart != nullptr)
        m_pMixerPart->Play();
    if (m_pVideoPart != nullptr)
        m_pVideoPart->Play();
    return 0;
}

// The arguments reach the image view alone. The clock stops last, after the parts that follow it.
int32_t CViewDavaMain::PauseAll(int32_t nA, int64_t nB, void* pData)
{
    if (m_pImage != nullptr)
        m_pImage->Pause(nA, nB, pData);
    if (m_pMixerPart != nullptr)
        m_pMixerPart->Pause();
    if (m_pVideoPart != nullptr)
        m_pVideoPart->Pause();
    m_pClock->Pause();
    return 0;
}

bool CViewDavaMain::IsPlaying()
{
    return m_pClock->IsRunning();
}

// The test is negated so that a value that is not a number is refused too. A refused zoom changes
// nothing.
int32_t CViewDavaMain::SetZoom(float fZoom)
{
    if (!(fZoom >= kMinZoom && fZoom <= kMaxZoom))
        return BV_ERR_FAILED;
    // Scales by the ratio of new to old zoom, so m_fZoom must still hold the old one: size 12 at
    // zoom 1 becomes 18 at 1.5, and 12 again on the way back.
    m_fNoteSize = m_fNoteSize * fZoom / m_fZoom;
    m_fZoom = fZoom;
    if (m_pImage != nullptr) {
        // Scroll offset and laid width belong to the old zoom, so both are cleared before the new
        // layout.
        m_pImage->m_nScrollY = 0;
        m_pImage->m_nLaidWidth = 0;
        m_pImage->Layout();
    }
    return 0;
}

// Drops textures, picture texts and areas before reloading, because PictureTexture would otherwise
// keep returning cached pictures for the same name and size. The bars are rebuilt last, from the
// reloaded configuration.
int32_t CViewDavaMain::SetSmallNote(bool bSmall)
{
    if ((m_aFlag[kFlagSmallNote] != 0) == bSmall)
        return 0;
    ReleaseTextures();
    m_mapPicText.clear();
    m_mapPicArea.clear();
    m_aFlag[kFlagSmallNote] = bSmall ? 1 : 0;
    LoadIconConfig();
    if (m_pImage != nullptr)
        m_pImage->BuildBars();
    return 0;
}

CJsonNode* CViewDavaMain::FindIconEntry(const char* szKey, int32_t nDur, int32_t nBar)
{
    if (szKey == nullptr)
        return nullptr;
    // A separate flag is needed because null is a valid cached result: a score without an "icon"
    // node is searched just once.
    if (!m_bIconCached) {
        m_pIconCache = ChildNamed(m_pData, "icon");
        m_bIconCached = true;
    }
    if (CJsonNode* pBar = ChildNamed(m_pIconCache, BarName(nBar).c_str())) {
        // If the bar lists the key, the configuration is no longer asked: without an entry for
        // this duration the result is null. The key's node is returned, not the duration's.
        if (CJsonNode* pKey = ChildNamed(pBar, szKey))
            return ChildNamed(pKey, std::to_string(nDur).c_str()) != nullptr ? pKey : nullptr;
    }
    return ChildNamed(ChildNamed(m_jsnConfig.GetRoot(), "icon"), szKey);
}

// Appends to lstOut without clearing or sorting it. The pattern is plain text searched in the
// whole path, so a match in the folder name accepts every regular file. A folder that cannot be
// opened adds nothing and still returns 0.
int32_t CViewDavaMain::ListFiles(std::vector<std::string>& lstOut, const char* szFolder, const char* szPattern)
{
    if (szFolder == nullptr)
        return 0;
    DIR* pDir = opendir(szFolder);
    if (pDir == nullptr)
        return 0;
    std::string strFolder = szFolder;
    if (!strFolder.empty() && strFolder.back() != '/')
        strFolder += '/';
    while (dirent* pEnt = readdir(pDir)) {
        std::string strPath = strFolder + pEnt->d_name;
        if (!FileExists(strPath))
            continue;
        if (szPattern == nullptr || strPath.find(szPattern) != std::string::npos)
            lstOut.push_back(strPath);
    }
    closedir(pDir);
    return 0;
}

int32_t CViewDavaMain::Layout()
{
    // The base layout runs first so that the sizes read below are current, and again at the end so
    // that the children arrange themselves in their new boxes.
    CViewDavaBase::Layout();
    if (m_pVideo != nullptr && m_pMainView != nullptr && m_pImage != nullptr) {
        int32_t nW = GetWidth(), nH = CViewBase::GetHeight();
        int32_t nMainW = m_pMainView->GetWidth(), nMainH = m_pMainView->CViewBase::GetHeight();
        float fScale = m_pInst != nullptr ? m_pInst->m_fScale : 1.0f;
        int32_t nTop = m_pInst != nullptr && m_pInst->m_nInputMode == 1 ? 32 : 0;
        bool bPanel = m_aFlag[kFlagShowPanel] != 0;
        // In a wide window the animation stands on the left, 240 wide, and the score starts at
        // 244, or at 32 when the panel is hidden. Otherwise the animation lies above the score.
        if (nMainW > nMainH) {
            m_pVideo->m_rcView = BVRect{0, 0, 240, nH};
            int32_t nLeft = bPanel ? 244 : 32;
            m_pImage->m_rcView = BVRect{nLeft, nTop, nW, nH};
        } else {
            // The band height follows the width at 100 to 211, with a minimum of 210. At scale 1 a
            // width of 1055 gives 500, while 400 gives 189 and is raised to 210.
            int32_t nBand = std::max(210, (int32_t)(nW / fScale * 100 / 211));
            m_pVideo->m_rcView = BVRect{0, nTop, nW, nTop + nBand};
            int32_t nImageTop = bPanel ? nTop + nBand + 4 : nTop + 32;
            m_pImage->m_rcView = BVRect{0, nImageTop, nW, nH};
        }
        CViewDavaBase::Layout();
    }
    return BV_OK;
}

int32_t CViewDavaMain::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    if (!IsVisible())
        return BV_OK;
    return CViewDavaBase::Draw(nA, nB, nLayer);
}

int32_t CViewDavaMain::DispatchInput(int32_t nKey, int32_t nValue)
{
    // While audio tracks download the page takes no input at all.
    if (m_pMixerPart != nullptr && m_pMixerPart->PendingDownloads() > 0)
        return BV_OK;
    return CViewDavaBase::DispatchInput(nKey, nValue);
}

int32_t CViewDavaMain::SendCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData)
{
    return onCommand(pSender, szName, nCode, pPtr, pData);
}

// The catalogue page is always switched the opposite way, so showing one hides the other.
int32_t CViewDavaMain::SetVisible(int32_t nFlag)
{
    CViewDavaBase::SetVisible(nFlag);
    if (CViewBase* pCate = FindPage(kCatePage))
        pCate->SetVisible(nFlag != 0 ? 0 : 1);
    // A hidden page lets go of its bars; the mixer flushes its output.
    if (nFlag == 0) {
        if (m_pImage != nullptr)
            m_pImage->SetJsonData(nullptr);
        if (m_pMixerPart != nullptr)
            m_pMixerPart->SetJsonData(nullptr);
    }
    // The window host reads it when it leaves full screen.
    if (IDavaMainHost* pHost = MainHost())
        pHost->SetPlayerShown(nFlag != 0);
    return 0;
}

int32_t CViewDavaMain::Invalidate(int32_t nFlag, CViewBase*)
{
    m_bRedraw = (uint8_t)nFlag;
    for (CViewBase* pChild : m_lstChild)
        pChild->Invalidate(nFlag, nullptr);
    return 0;
}

// A non-zero flag returns null without asking the base class; only 0 is passed on.
CViewBase* CViewDavaMain::SetFocus(int32_t nFlag)
{
    if (nFlag != 0)
        return nullptr;
    return CViewDavaBase::SetFocus(nFlag);
}

int32_t CViewDavaMain::onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData)
{
    std::string strName = szName != nullptr ? szName : "";
    if (strName == "BVID_CHK_REPEAT") {
        // The repeat setting calls for the bars to be built again, whereas lyrics and hand labels
        // just need a redraw. The base class receives the command afterwards in each case.
        m_aFlag[kFlagRepeat] = nCode > 0 ? 1 : 0;
        if (m_pImage != nullptr)
            m_pImage->BuildBars();
    } else if (strName == "BVID_CHK_SHOWLYRIC" || strName == "BVID_CHK_SHOWHANDS") {
        m_aFlag[strName == "BVID_CHK_SHOWLYRIC" ? kFlagShowLyric : kFlagShowHands] = nCode > 0 ? 1 : 0;
        for (CViewBase* pChild : m_lstChild)
            pChild->Invalidate(1, nullptr);
    }
    return CViewDavaBase::onCommand(pSender, szName, nCode, pPtr, pData);
}

int32_t CViewDavaMain::onMouseDown(int32_t nX, int32_t nY, int32_t nValue, bool bHit)
{
    return CViewDavaBase::onMouseDown(nX, nY, nValue, bHit);
}

int32_t CViewDavaMain::onMouseMove(int32_t nX, int32_t nY, int32_t nValue, bool bHit)
{
    return CViewDavaBase::onMouseMove(nX, nY, nValue, bHit);
}

int32_t CViewDavaMain::onMouseUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit)
{
    return CViewDavaBase::onMouseUp(nX, nY, nValue, bHit);
}

// Handles the back key alone. A visible page consumes it even when no pane is there to leave; a
// hidden one offers it to its children in order until one accepts.
int32_t CViewDavaMain::onKeyUp(uint32_t nKey, int32_t nExtra)
{
    if (nKey != BV_VK_BACK)
        return BV_ERR_NOTHANDLED;
    if (IsVisible()) {
        if (m_pPanePart != nullptr && m_pPane != nullptr && m_pPane->IsVisible())
            m_pPanePart->Leave();
        return BV_OK;
    }
    for (CViewBase* pChild : m_lstChild)
        if (pChild->SendKeyUp(nKey, nExtra) == BV_OK)
            return BV_OK;
    return BV_ERR_NOTHANDLED;
}

int32_t CViewDavaMain::LoadState(CDornJson*, CJsonNode* pNode)
{
    // Accepts either the state node itself or its parent. The flags are only stored here; no icons
    // or bars are reloaded.
    CJsonNode* pState = pNode != nullptr && pNode->GetName() != kStateNode ? ChildNamed(pNode, kStateNode) : pNode;
    if (pState == nullptr)
        return 0;
    m_aFlag[kFlagSmallNote] = ReadInt(pState, "smallNote") > 0 ? 1 : 0;
    m_aFlag[kFlagColorNote] = ReadInt(pState, "colorNote") > 0 ? 1 : 0;
    return 0;
}

int32_t CViewDavaMain::SaveState(CDornJson* pDoc, CJsonNode* pNode)
{
    if (pDoc == nullptr)
        return 0;
    // An existing state node is reused, so saving again overwrites the two values instead of
    // adding a second node.
    CJsonNode* pState = ChildNamed(pNode != nullptr ? pNode : pDoc->GetRoot(), kStateNode);
    if (pState == nullptr)
        pState = pDoc->AddNode(pNode, kStateNode, BV_JSON_OBJECT);
    char sz[16];
    snprintf(sz, sizeof(sz), "%d", m_aFlag[kFlagSmallNote]);
    pState->SetItem("smallNote", sz);
    snprintf(sz, sizeof(sz), "%d", m_aFlag[kFlagColorNote]);
    pState->SetItem("colorNote", sz);
    return 0;
}
