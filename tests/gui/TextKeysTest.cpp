// Every text key that the view resources and the program's code name is drawn in both
// languages of the shipped text table: a key missing from a language, or drawn as itself,
// is what a person would read as "bvtxt_..." on screen. Captions in the view resources are
// keys, so the Chinese interface shows no English prompt.
#include "gui/core/CViewInst.h"
#include "gui/draw/CViewDraw.h"
#include "tests/gui/DrawTestKit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string Read(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Key -> the first file that names it.
using KeyFiles = std::map<std::string, std::string>;

void Collect(const std::string& strText, const std::string& strFrom, const std::regex& re, KeyFiles& out)
{
    for (std::sregex_iterator it(strText.begin(), strText.end(), re), end; it != end; ++it)
        out.emplace((*it)[1].str(), strFrom);
}

// The view resources the program loads (the site's copies are the shipped ones).
std::vector<fs::path> ViewResources()
{
    const fs::path root = fs::path(testkit::SourceDir()) / "resources/site";
    std::vector<fs::path> lst{root / "pelo/view/bvResZellView.json"};
    for (const auto& e : fs::directory_iterator(root / "dav/home"))
        if (e.path().extension() == ".json")
            lst.push_back(e.path());
    return lst;
}

}  // namespace

TEST(TextKeys, EveryKeyOfTheResourcesAndTheCodeIsDrawnInBothLanguages)
{
    REQUIRE_DISPLAY();
    KeyFiles keys;
    const std::regex reKey("\"(bvtxt_[A-Za-z0-9_]+)\"");
    for (const fs::path& p : ViewResources())
        Collect(Read(p), p.filename().string(), reKey, keys);
    const size_t nFromResources = keys.size();
    for (const char* szDir : {"app", "catalogue", "score", "gui", "services", "engine", "foundation"})
        for (const auto& e : fs::recursive_directory_iterator(fs::path(testkit::SourceDir()) / szDir)) {
            const std::string ext = e.path().extension().string();
            if (ext == ".cpp" || ext == ".h")
                Collect(Read(e.path()), e.path().filename().string(), reKey, keys);
        }
    ASSERT_GT(nFromResources, 50u);
    ASSERT_GT(keys.size(), nFromResources) << "the code names keys of its own";

    guikit::DrawEnv env(400, 80);
    ASSERT_TRUE(env.Ok());
    CViewDraw& d = env.Draw();
    BVDrawSeen seen;
    d.m_pSeen = &seen;
    const BVRect rc{0, 0, 400, 40};
    const BVColor white{1, 1, 1, 1};
    const struct
    {
        uint32_t nIndex;
        const char* szName;
    } kLanguages[] = {{0, "Chinese"}, {2, "English"}};
    for (const auto& lang : kLanguages) {
        d.LoadTextTable(lang.nIndex);
        for (const auto& [strKey, strFrom] : keys) {
            seen.lstText.clear();
            env.Begin();
            d.DrawText(strKey.c_str(), 16, &rc, &white, 0);
            ASSERT_EQ(seen.lstText.size(), 1u) << strKey << " (" << strFrom << ") draws nothing in " << lang.szName;
            const BVDrawSeen::Text& t = seen.lstText.front();
            EXPECT_EQ(t.strShown.find("bvtxt_"), std::string::npos)
                << strKey << " (" << strFrom << ") is missing from the " << lang.szName << " table";
            EXPECT_GT(t.nWidth, 0) << strKey << " in " << lang.szName;
        }
    }
    d.m_pSeen = nullptr;
}

TEST(TextKeys, CaptionsOfTheViewResourcesAreKeys)
{
    // Captions are keys, so each language shows its own; what stays literal is a sign, unit or
    // number a reader of either language reads alike. The names a lesson player gives its audio
    // tracks ("AudioTrackName") are captions of its track buttons.
    const std::set<std::string> kSigns = {"A-B", "BPM", "0.8x", "×", "X"};
    const std::regex reNumber("[-+]?[0-9]*");
    const std::regex reCaption("\"(textName|subText|textCaption|textCache[A-Za-z]*|textSpaceSize)\": \"([^\"]*)\"");
    const std::regex reTrackNames("\"AudioTrackName\": \\{([^}]*)\\}");
    const std::regex reTrackName("\"[^\"]*\": \"([^\"]*)\"");
    std::vector<std::string> lstLiteral;
    for (const fs::path& p : ViewResources()) {
        const std::string strText = Read(p);
        // The top-level page a position lies in: the last "  \"view...\": {" line before it.
        const std::regex rePage("\n  \"(view[A-Za-z]+)\": \\{");
        std::vector<std::pair<size_t, std::string>> lstPages;
        for (std::sregex_iterator it(strText.begin(), strText.end(), rePage), end; it != end; ++it)
            lstPages.emplace_back(size_t(it->position()), (*it)[1].str());
        auto check = [&](const std::string& strValue, size_t nAt) {
            std::string strPage;
            for (const auto& [nPageAt, strName] : lstPages)
                if (nPageAt < nAt)
                    strPage = strName;
            if (strValue.empty() || strValue.rfind("bvtxt_", 0) == 0 || kSigns.count(strValue) ||
                std::regex_match(strValue, reNumber))
                return;
            lstLiteral.push_back(p.filename().string() + " " + strPage + ": \"" + strValue + "\"");
        };
        for (std::sregex_iterator it(strText.begin(), strText.end(), reCaption), end; it != end; ++it)
            check((*it)[2].str(), size_t(it->position()));
        size_t nTrackMaps = 0;
        for (std::sregex_iterator it(strText.begin(), strText.end(), reTrackNames), end; it != end; ++it, ++nTrackMaps) {
            const std::string strMap = (*it)[1].str();
            for (std::sregex_iterator jt(strMap.begin(), strMap.end(), reTrackName); jt != end; ++jt)
                check((*jt)[1].str(), size_t(it->position()));
        }
        if (p.filename() == "bvResZellView.json")
            EXPECT_EQ(nTrackMaps, 1u) << "the lesson player names its audio tracks";
    }
    std::string strAll;
    for (const std::string& s : lstLiteral)
        strAll += s + "\n";
    EXPECT_TRUE(lstLiteral.empty()) << "captions that are not text keys:\n" << strAll;
}
