// The page of the score category: a search field, four tabs (the list home,
// all scores, favourites, history), the user's favourites and play history
// synced with the web database by upserts, and the prompt that offers to
// continue the score that was open when the program last closed.
#pragma once

#include "catalogue/CViewDavaBase.h"
#include "foundation/CDornJson.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class CViewDavaList;
class CViewDavaListHome;

class CViewDavaListWnd : public CViewDavaBase
{
public:
    explicit CViewDavaListWnd(CViewInst* pInst);

    int32_t Layout() override;
    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t DispatchInput(int32_t nKey, int32_t nValue) override;
    int32_t OpenFile(const char* szPath, int32_t nFlag = 1) override;
    CViewBase* CreateCustomChild(CJsonNode* pNode) override;
    int32_t onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override;
    int32_t LoadState(CDornJson* pDoc, CJsonNode* pNode) override;
    int32_t SaveState(CDornJson* pDoc, CJsonNode* pNode) override;

    virtual int32_t Close();
    virtual int32_t AddHistory(const char* szPath);
    virtual int32_t SyncFavorites(bool bSave);
    virtual int32_t SyncHistory(bool bSave);
    // Before the user goes: favourites, history and study are uploaded, then the
    // user's favourites and history are dropped.
    virtual int32_t Logout();

    // The upload bodies ("ac=sql&data=..."); empty when there is nothing to send.
    std::string FavoritesBody();
    std::string HistoryBody();

    static constexpr const char* kResFile = "home/bvResDavaMain_v4.json";
    static constexpr const char* kStateNode = "viewDavaMain";
    static constexpr const char* kFavorMarker = "bvDavaFavor";
    static constexpr const char* kTag = "DavaListWnd";

    CDornJson m_jsnRes;
    std::vector<std::pair<CViewBase*, CViewBase*>> m_lstTabs;  // button to view, neither owned
    CViewBase* m_pSearch = nullptr;
    CViewDavaListHome* m_pHome = nullptr;
    CViewDavaList* m_pList = nullptr;
    CViewBase* m_pContinue = nullptr;
    std::string m_strPending;
    int32_t m_nSavedOffset = 0;
    CDornJson m_jsnHistory;    // root: the array of history records
    uint8_t m_bHistoryChanged = 0;
    uint8_t m_bFavorLoaded = 0;

private:
    void LinkScorePage();
    CViewBase* Tab(const char* szName);
    void SelectTab(CViewBase* pBttn);
    std::string SearchText(CViewBase* pSender);
    CJsonNode* HistoryRoot();
    int32_t Post(const std::string& strBody);
};

// The creator the main view registers under "viewDavaMain".
CViewBase* BVCreateDavaListWnd(CViewInst* pInst);
