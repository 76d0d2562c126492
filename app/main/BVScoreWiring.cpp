#include "app/main/BVScoreWiring.h"

#include "app/main/BVPageRegistry.h"
#include "app/main/CViewMain.h"
#include "foundation/BVLog.h"
#include "foundation/BVUtilFile.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMainBase.h"
#include "score/sound/CViewDavaAudio.h"
#include "score/page/CViewDavaMain.h"
#include "score/page/CViewDavaPane.h"
#include "score/page/CViewDavaSetting.h"
#include "score/page/CViewDavaVideo.h"

#include <string>
#include <vector>

namespace {

constexpr const char* kTag = "ScoreWiring";
constexpr const char* kScorePage = "viewDavaView";
constexpr const char* kSettingNode = "viewZellSetting";

CViewBase* CreateScorePage(CViewInst* pInst)
{
    return new CViewDavaMain(pInst);
}

// The popup acts on the score page; without one there is nothing to set.
CViewBase* CreateScoreSetting(CViewInst* pInst)
{
    CViewMainBase* pMain = pInst != nullptr ? pInst->m_pMainView : nullptr;
    CViewDavaMain* pPage = nullptr;
    for (CViewBase* pChild : pMain != nullptr ? pMain->Children() : std::vector<CViewBase*>())
        if (pChild->m_strName == kScorePage)
            pPage = dynamic_cast<CViewDavaMain*>(pChild);
    return pPage != nullptr ? new CViewDavaSetting(pInst, pPage) : nullptr;
}

CViewBase* Page(CViewMainBase* pMain, const char* szName)
{
    for (CViewBase* pChild : pMain->Children())
        if (pChild->m_strName == szName)
            return pChild;
    return nullptr;
}

// A requested path may not climb out of the score folder.
bool SafeScorePath(const std::string& strPath)
{
    if (strPath.empty() || strPath.find('\\') != std::string::npos)
        return false;
    return !HasParentSegment(strPath);
}

// The window host's keys act on the score page through this; the page is
// looked up at each key, so a page made again later is the one that plays.
class ScoreKeys : public IBVScorePage
{
public:
    CViewMain* m_pMain = nullptr;

    CViewDavaMain* ScorePage() { return m_pMain != nullptr ? dynamic_cast<CViewDavaMain*>(Page(m_pMain, kScorePage)) : nullptr; }
    bool ClockRunning() override
    {
        CViewDavaMain* pPage = ScorePage();
        return pPage != nullptr && pPage->IsPlaying();
    }
    void PauseAll() override
    {
        if (CViewDavaMain* pPage = ScorePage())
            pPage->PauseAll(0, 0, nullptr);
    }
    // A score plays only where it can be seen: a hidden page has no bars and
    // its sound would cover a lesson video's.
    void PlayAll() override
    {
        CViewDavaMain* pPage = ScorePage();
        if (pPage != nullptr && pPage->IsVisible())
            pPage->PlayAll();
    }
    void LoadIconConfig() override
    {
        if (CViewDavaMain* pPage = ScorePage())
            pPage->LoadIconConfig();
    }
    void ToggleGuideGrid() override
    {
        if (CViewDavaMain* pPage = ScorePage()) {
            pPage->m_nGuideGrid = pPage->m_nGuideGrid != 0 ? 0 : 1;
            pPage->Invalidate(1, nullptr);
        }
    }
    void SetHandPreview(int32_t) override {}
};

ScoreKeys g_scoreKeys;  // main thread only, like the views it reaches

// "dava list" shows the score lists; "dava play <path>" opens the score on the
// score page (a path without "https://" is read from the page's score folder).
int32_t OpenScoreRequest(CViewMainBase* pBase, const char* szRequest)
{
    auto* pMain = dynamic_cast<CViewMain*>(pBase);
    std::string strRequest = szRequest != nullptr ? szRequest : "";
    if (pMain == nullptr || strRequest.compare(0, 5, "dava ") != 0 || strRequest.size() < 9)
        return 0;
    std::string strAction = strRequest.substr(5, 4);
    CViewBase* pList = Page(pMain, CViewDavaBase::kListPage);
    CViewBase* pLesson = Page(pMain, CViewDavaBase::kLessonPage);
    if (strAction == "list") {
        if (pList != nullptr)
            pList->SetVisible(1);
        if (pLesson != nullptr)
            pLesson->SetVisible(0);
        return 0;
    }
    if (strAction != "play")
        return 0;
    auto* pPage = dynamic_cast<CViewDavaMain*>(Page(pMain, kScorePage));
    std::string strPath = strRequest.size() > 10 ? strRequest.substr(10) : std::string();
    if (strPath.find("https://") == std::string::npos) {
        if (!SafeScorePath(strPath)) {
            BVLOGW_AT(nullptr, kTag, "A score request outside the score folder is not opened.");
            return 0;
        }
        if (pPage != nullptr)
            strPath = pPage->ScoreFolder() + strPath;
    }
    pMain->SetScorePath(strPath);
    pMain->RecordStudy("", 0, ("dava " + strPath).c_str());
    if (pPage == nullptr) {
        BVLOGW_AT(nullptr, kTag, "No score page: %s is not shown.", strPath.c_str());
        return 0;
    }
    pPage->m_aFlag[kFlagReturnCate] = 0;
    pPage->m_aFlag[kFlagReturnLesson] = 1;
    pPage->RequestScore(strPath);
    if (pList != nullptr)
        pList->SetVisible(0);
    pPage->SetVisible(1);
    return 0;
}

// Once per main view creation.
void MainMade(CViewMainBase* pBase)
{
    CViewMain* pMain = dynamic_cast<CViewMain*>(pBase);
    if (pMain != nullptr) {
        g_scoreKeys.m_pMain = pMain;
        pMain->m_pScorePage = &g_scoreKeys;
    }
    if (!BVHasPage(kScorePage))
        BVRegisterPage(kScorePage, CreateScorePage, BV_PAGE_HIDDEN);
    if (!BVHasPage(kSettingNode))
        BVRegisterPage(kSettingNode, CreateScoreSetting, BV_PAGE_AS_CREATED);
    CViewDavaPane::Register();
    CViewDavaVideo::Register();
    CViewDavaAudio::Register();
    BVSetRequestHandler(OpenScoreRequest);
}

}  // namespace

void BVRegisterScorePages()
{
    BVAddMainHooks(MainMade, nullptr);
}
