/*
 * Holds stateless helpers for catalogue views: checks on names and id texts from outside,
 * conversion of row members, and edits to templates and the views made from them. A caller
 * typically finds a template, writes a row's values into its children and then creates the tile
 * from it. Since the template node is changed in place, each tile has to be created before the
 * next row's values are written.
 */
#include "catalogue/list/BVDavaRows.h"

#include "catalogue/BVJsonText.h"
#include "foundation/BVUtilFile.h"
#include "foundation/CDornJson.h"
#include "gui/core/CViewBase.h"
#include "gui/widgets/CViewText.h"

#include <cstdlib>
#include <ctime>

bool DavaSafeName(const std::string& strName)
{
    if (strName.empty() || strName[0] == '/' || strName.find('\\') != std::string::npos)
        return false;
    // Whatever stands before the first colon counts as the scheme, so "C:x" and "a/b:c" are
    // refused just like "ftp:x". The comparison is case-sensitive.
    const size_t nScheme = strName.find(':');
    if (nScheme != std::string::npos) {
        const std::string strScheme = strName.substr(0, nScheme);
        if (strScheme != "http" && strScheme != "https")
            return false;
    }
    if (HasParentSegment(strName))
        return false;
    for (char c : strName) {
        // The cast keeps bytes from 0x80 up, as in UTF-8 names, from being negative and so taken
        // for control characters.
        if (static_cast<unsigned char>(c) < 0x20)
            return false;
    }
    return true;
}

bool DavaIdListText(const std::string& strText)
{
    bool bDigit = false;
    for (char c : strText) {
        if (c >= '0' && c <= '9')
            bDigit = true;
        else if (c != ',' && c != ' ')
            return false;
    }
    // Separators alone are not enough: "12, 7" passes, while "" and ", " do not.
    return bDigit;
}

std::string DavaRowText(const CJsonNode* pRow, const char* szName)
{
    return JsonText(pRow, szName);
}

double DavaRowNumber(const CJsonNode* pRow, const char* szName)
{
    const std::string str = DavaRowText(pRow, szName);
    char* pEnd = nullptr;
    const double d = std::strtod(str.c_str(), &pEnd);
    // strtod reads a leading number and ignores the rest, so "120 bpm" gives 120. If it consumed
    // nothing, the result is 0.
    return pEnd != nullptr && pEnd != str.c_str() ? d : 0.0;
}

std::string DavaLocalTime()
{
    const time_t now = time(nullptr);
    struct tm tmNow;
    localtime_r(&now, &tmNow);
    char sz[64];
    std::snprintf(sz, sizeof(sz), "%d-%02d-%02d %02d:%02d:%02d", tmNow.tm_year + 1900, tmNow.tm_mon + 1,
                  tmNow.tm_mday, tmNow.tm_hour, tmNow.tm_min, tmNow.tm_sec);
    return sz;
}

CJsonNode* DavaFindTemplate(CJsonNode* pNode, const std::string& strName)
{
    // The nearest level wins, so a template beside the node hides one of the same name closer to
    // the root.
    for (CJsonNode* p = pNode; p != nullptr; p = p->GetParent()) {
        for (CJsonNode* pChild : p->Children()) {
            if (pChild->GetName() == strName)
                return pChild;
        }
    }
    return nullptr;
}

void DavaSetTemplate(CJsonNode* pTemp, const char* szChild, const char* szMember, const std::string& strValue)
{
    if (pTemp == nullptr)
        return;
    // Only the first child with that name is changed.
    for (CJsonNode* pChild : pTemp->Children()) {
        if (pChild->GetName() == szChild) {
            pChild->SetItem(szMember, strValue.c_str());
            return;
        }
    }
}

// pParent must not be null. The tile is created before it is appended, so the parent's child list
// never holds a half-built one.
CViewBase* DavaMakeTile(CViewInst* pInst, CViewBase* pParent, CJsonNode* pTemp)
{
    CViewBase* pTile = new CViewBase(pInst);
    pTile->CreateFromJson(pParent, pTemp);
    pParent->AddChild(pTile);
    return pTile;
}

void DavaSetText(CViewBase* pView, const char* szName, const std::string& strText, bool bDeep)
{
    if (pView == nullptr)
        return;
    CViewBase* pText = nullptr;
    if (bDeep) {
        pText = pView->FindView(szName);
    } else {
        for (CViewBase* pChild : pView->Children()) {
            // There is no break, so the last direct child of that name is the one used.
            if (pChild->m_strName == szName)
                pText = pChild;
        }
    }
    if (CViewText* pView2 = dynamic_cast<CViewText*>(pText)) {
        pView2->SetText(strText.c_str());
    } else if (pText != nullptr) {
        // A view that is not a CViewText gets its text stored directly, so the redraw has to be
        // requested by hand.
        pText->m_strText = strText;
        pText->m_bRedraw = 1;
    }
}
