/*
 * Picks the class of a child view from its node name: the name is searched for the fixed words,
 * the first word found is the key into a map of creator functions, and the function stored there
 * builds the view. The map starts with the creator of "viewBase" alone, and each access to it
 * takes one mutex. The word list is constant and is read without the lock.
 */
#include "gui/core/CViewFactory.h"

#include "gui/core/CViewBase.h"

#include <map>
#include <mutex>

namespace {

CViewBase* NewBase(CViewInst* pInst, const std::string&)
{
    return new CViewBase(pInst);
}

// Guards the creators; registration may run from static set-up of any library.
std::mutex& Lock()
{
    static std::mutex mtx;
    return mtx;
}

std::map<std::string, BVViewCreator>& Creators()
{
    // Built on the first call, so a registration made during static set-up finds a ready map
    // whatever the order of the libraries.
    static std::map<std::string, BVViewCreator> map{{"viewBase", &NewBase}};
    return map;
}

}  // namespace

const std::vector<std::string>& CViewFactory::Words()
{
    // Longer words that contain a shorter one come first ("viewListFile" before "viewList").
    static const std::vector<std::string> words{
        "viewBase", "viewBttn",  "viewText",     "viewLine",     "viewPoint", "viewCnnt",     "viewSlid",
        "viewCheck", "viewImage", "viewEdit", "viewListFile", "viewList", "viewTreePath", "viewTree",
    };
    return words;
}

bool CViewFactory::Register(const char* szWord, BVViewCreator fn)
{
    if (szWord == nullptr)
        return false;
    for (const std::string& w : Words()) {
        if (w == szWord) {
            std::lock_guard<std::mutex> lock(Lock());
            Creators()[w] = fn;
            return true;
        }
    }
    return false;
}

void CViewFactory::Unregister(const char* szWord)
{
    if (szWord == nullptr)
        return;
    std::lock_guard<std::mutex> lock(Lock());
    if (std::string(szWord) == "viewBase")
        Creators()["viewBase"] = &NewBase;
    else
        Creators().erase(szWord);
}

BVViewCreator CViewFactory::CreatorOf(const char* szWord)
{
    if (szWord == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> lock(Lock());
    auto it = Creators().find(szWord);
    return it != Creators().end() ? it->second : nullptr;
}

std::string CViewFactory::MatchWord(const std::string& strName)
{
    // List order decides, not position in the name: "viewTree_viewBttn" gives "viewBttn".
    for (const std::string& w : Words()) {
        if (strName.find(w) != std::string::npos)
            return w;
    }
    return std::string();
}

CViewBase* CViewFactory::Create(CViewInst* pInst, const std::string& strName)
{
    std::string strWord = MatchWord(strName);
    if (strWord.empty())
        return nullptr;
    BVViewCreator fn = nullptr;
    {
        // The lock ends before the creator runs: a creator that comes back to this factory would
        // otherwise lock the same non-recursive mutex twice.
        std::lock_guard<std::mutex> lock(Lock());
        auto it = Creators().find(strWord);
        if (it != Creators().end())
            fn = it->second;
    }
    return fn != nullptr ? fn(pInst, strName) : nullptr;
}
