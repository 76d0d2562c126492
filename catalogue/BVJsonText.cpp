/*
 * Turns a parsed JSON member into plain text, undoing escapes only for a string still held raw; a
 * null member gives empty text.
 */
#include "catalogue/BVJsonText.h"

#include "foundation/CDornJson.h"

std::string JsonText(const CJsonItem* pItem)
{
    if (pItem == nullptr)
        return std::string();
    if (pItem->m_bRawValue && (pItem->m_nType & BV_JSON_STRING))
        return CDornJson::UnescapeText(pItem->m_strValue);
    return pItem->m_strValue;
}

std::string JsonText(const CJsonNode* pNode, const char* szName)
{
    return pNode != nullptr ? JsonText(pNode->FindItem(szName)) : std::string();
}
