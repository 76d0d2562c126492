// The lesson page: walks a chain of class files shown by its class list,
// keeps the files it left as a history for Back, hands lesson items and media
// to its player, and carries out the commands of the class list's buttons.
#pragma once

#include "catalogue/CViewDavaBase.h"
#include "catalogue/IDavaPages.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CDavaContentTools;
class CJsonItem;
class CJsonNode;
class CViewDavaLssnClass;
class CViewDavaPlay;

class CViewDavaLesson : public CViewDavaBase, public IDavaLessonPage
{
public:
    explicit CViewDavaLesson(CViewInst* pInst);
    ~CViewDavaLesson() override;

    int32_t Layout() override;
    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t SendCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override;
    // The category bar takes the opposite visibility.
    int32_t SetVisible(int32_t nFlag) override;
    CViewBase* SetFocus(int32_t nFlag) override;
    int32_t onDropFile(const char* szPath, int32_t nX, int32_t nY) override;
    int32_t onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override;
    int32_t onKeyUp(uint32_t nKey, int32_t nExtra) override;

    int32_t OpenItem(const char* szFile, bool bList) override;
    int32_t PlayVideo(const char* szFile) override;
    virtual int32_t Back();

    // Developer operations that check and repair lesson content (class files,
    // lesson items, media descriptions); nothing in the interface calls them.
    // They work through the content tools, made on first use.
    int32_t CheckBookLevels();
    int32_t CopyBookFiles();
    int32_t MakeVideoFileList();
    int32_t FillImageSizesInFolder(const std::string& strFolder);
    int32_t FillImageSizesInFile(const std::string& strPath);
    int32_t FillImageSize(CJsonNode* pNode);
    int32_t CheckLinksInFolder(const std::string& strFolder);
    int32_t CheckNodeLinks(CJsonNode* pNode);
    int32_t CheckLink(const std::string& strLink);
    int32_t LowerCaseTree(const std::string& strFolder);
    int32_t CollectTree(const std::string& strFolder);
    int32_t CleanTree(const std::string& strFolder);
    int32_t CleanJson(const std::string& strPath);
    int32_t CleanNode(CJsonNode* pNode);
    int32_t CleanLink(CJsonNode* pNode, CJsonItem* pMember);
    int32_t CleanMediaFile(const std::string& strPath);
    CDavaContentTools& ContentTools();

    CViewDavaLssnClass* m_pClass = nullptr;  // children
    CViewDavaPlay* m_pPlay = nullptr;
    CViewBase* m_pPageView = nullptr;
    std::vector<std::string> m_lstHistory;  // class files left, most recent last

protected:
    // The content tools keep their modes and lists for the page's lifetime.
    std::shared_ptr<CDavaContentTools> m_pTools;
    // Shows the main view's current category page and hides this page.
    void LeaveToCategory();
};

CViewBase* BVCreateDavaLesson(CViewInst* pInst);
