// The child factory of the view tree: a child node's name is matched against
// fixed words in a fixed order, by substring, and the first word it contains
// decides its class. Each widget registers the creator of its own word; a
// word without a creator yet leaves the node to CreateCustomChild.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CViewBase;
class CViewInst;

// Makes the view for a node name (a word may choose among classes by the name).
typedef CViewBase* (*BVViewCreator)(CViewInst* pInst, const std::string& strName);

class CViewFactory
{
public:
    virtual ~CViewFactory() = default;

    // The words in matching order.
    static const std::vector<std::string>& Words();
    // False for a word that is not one of Words(). Replaces an earlier creator.
    static bool Register(const char* szWord, BVViewCreator fn);
    // Back to no creator ("viewBase" keeps the base class).
    static void Unregister(const char* szWord);
    // The creator a word has now, or null.
    static BVViewCreator CreatorOf(const char* szWord);
    // The first word the name contains, or empty.
    static std::string MatchWord(const std::string& strName);
    // Null when no word matches or the matching word has no creator.
    static CViewBase* Create(CViewInst* pInst, const std::string& strName);
};
