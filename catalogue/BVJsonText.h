// A member of a parsed document as plain text (parsed members keep their JSON escapes).
#pragma once

#include <string>

class CJsonItem;
class CJsonNode;

std::string JsonText(const CJsonItem* pItem);
// The named member of the node; empty when the node or member is missing.
std::string JsonText(const CJsonNode* pNode, const char* szName);
