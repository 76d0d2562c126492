// Small rules shared by the catalogue views: server names that may become
// local paths, id texts that may enter a query, row values as text, tiles
// made from a template and the local time stamp of the history records.
#pragma once

#include <cstdint>
#include <string>

class CJsonNode;
class CViewBase;
class CViewInst;

// A relative name without "..", backslashes or a scheme other than http(s).
bool DavaSafeName(const std::string& strName);
// Only digits, commas and blanks (a board's "showid").
bool DavaIdListText(const std::string& strText);
// The row's member as text; empty when missing.
std::string DavaRowText(const CJsonNode* pRow, const char* szName);
// The row's member as a number (0 when it is not one).
double DavaRowNumber(const CJsonNode* pRow, const char* szName);
// "%d-%02d-%02d %02d:%02d:%02d" of the local time.
std::string DavaLocalTime();
// The named node among the direct children of pNode, then of its parents up to the root.
CJsonNode* DavaFindTemplate(CJsonNode* pNode, const std::string& strName);
// Writes the member value into the template's direct child of that name (nothing without one).
void DavaSetTemplate(CJsonNode* pTemp, const char* szChild, const char* szMember, const std::string& strValue);
// A plain tile view made from the template under pParent; also appended.
CViewBase* DavaMakeTile(CViewInst* pInst, CViewBase* pParent, CJsonNode* pTemp);
// Sets the text of the view of that name (searched anywhere in pView, or among its direct children).
void DavaSetText(CViewBase* pView, const char* szName, const std::string& strText, bool bDeep);
