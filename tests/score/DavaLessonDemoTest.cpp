// The run command's demo content: the shipped view resource builds the lesson
// page with all its views, the demo book level lists two lessons whose items
// name the videos the run command makes, and every book level has its own.
#include <gtest/gtest.h>

#include "tests/score/LessonKit.h"

#include "foundation/CDornJson.h"
#include "gui/core/CViewInst.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

using lessonkit::ClickIn;

TEST(DavaLessonDemo, BookLevelWithTwoLessons)
{
    const std::string strSite = std::string(OLVAR_SOURCE_DIR) + "/resources/site";
    std::ifstream in(strSite + "/pelo/view/bvResZellView.json");
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string strView = ss.str();
    CDornJson view;
    CJsonNode* pRoot = view.Parse(strView.c_str(), int(strView.size()));
    ASSERT_NE(pRoot, nullptr);
    CJsonNode* pNode = pRoot->FindNode("viewDavaLssn");
    ASSERT_NE(pNode, nullptr);

    davakit::DavaRoot root;
    olvar::site::Site site;
    olvar::site::SiteOptions opt;
    opt.root = strSite;
    ASSERT_GT(site.Start(opt), 0) << site.Error();
    root.inst->m_strViewBase = site.Url("/dav/");
    CViewDavaBase* pHome = root.AddPage(new CViewDavaBase(root.inst), "viewDavaHome");
    CViewDavaLesson* pLesson = new CViewDavaLesson(root.inst);
    pLesson->CreateFromJson(root.main.get(), pNode);
    root.main->AddChild(pLesson);
    ASSERT_NE(pLesson->m_pClass, nullptr);
    ASSERT_NE(pLesson->m_pPlay, nullptr);
    ASSERT_NE(pLesson->m_pPlay->m_pVideo, nullptr);
    EXPECT_NE(pLesson->m_pPlay->m_pVideo->m_pPane, nullptr);
    EXPECT_NE(pLesson->m_pPlay->m_pVideo->m_pAudioBar, nullptr);
    EXPECT_NE(pLesson->m_pPlay->m_pImage, nullptr);
    EXPECT_NE(pLesson->m_pPlay->m_pClass, nullptr);

    pHome->HandleRequest("open demo/level1.json");
    ASSERT_TRUE(ClickIn(pLesson->m_pClass, "viewBttnLesson1"));
    EXPECT_EQ(pLesson->m_pPlay->m_strPendingMedia, site.Url("/dav/demo/lesson1.mp4"));
    EXPECT_TRUE(pLesson->m_pPlay->GetVisible());
    // Back leaves the player for the class list it came from; with no class
    // file left behind, the next Back leaves the page.
    pLesson->Back();
    EXPECT_FALSE(pLesson->m_pPlay->GetVisible());
    EXPECT_TRUE(pLesson->GetVisible());
    pLesson->Back();
    EXPECT_FALSE(pLesson->GetVisible());
    pLesson->m_pPlay->m_strPendingMedia.clear();  // the next tick would have opened it
    pHome->HandleRequest("open demo/level1.json");
    ASSERT_TRUE(ClickIn(pLesson->m_pClass, "viewBttnLesson2"));
    EXPECT_EQ(pLesson->m_pPlay->m_strPendingMedia, site.Url("/dav/demo/lesson2.mp4"));
    pLesson->Back();
    pHome->HandleRequest("open demo/level1.json");
    ASSERT_TRUE(ClickIn(pLesson->m_pClass, "viewBttnLevel2"));
    EXPECT_EQ(pLesson->m_pClass->m_strJsonFile, "demo/level2.json");
    EXPECT_NE(pLesson->m_pClass->FindView("viewBttnLesson2"), nullptr);
}

// Every book level of the demo catalogue opens a class file of its own whose
// title is the level's name, and every item its buttons play names a demo video.
TEST(DavaLessonDemo, EveryBookLevelOpensItsOwnClassFile)
{
    const std::string strSite = std::string(OLVAR_SOURCE_DIR) + "/resources/site";
    olvar::site::Site site;
    olvar::site::SiteOptions opt;
    opt.root = strSite;
    opt.demo = true;
    ASSERT_GT(site.Start(opt), 0) << site.Error();
    std::string strRows, strErr;
    ASSERT_TRUE(site.Db().Find({"book_level", "", "", "book,level,url,dispName", "", ""}, strRows, strErr)) << strErr;
    CDornJson rows;
    CJsonNode* pRows = rows.Parse(strRows.c_str(), int(strRows.size()));
    ASSERT_NE(pRows, nullptr) << strRows;
    std::set<std::string> setFiles;
    size_t nLevels = 0;
    auto readJson = [&](const std::string& strName, CDornJson* pDoc) -> CJsonNode* {
        std::ifstream in(strSite + "/dav/" + strName);
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string strText = ss.str();
        CJsonNode* pRoot = pDoc->Parse(strText.c_str(), int(strText.size()));
        return pRoot != nullptr && pRoot->ChildCount() > 0 ? pRoot->Children()[0] : nullptr;
    };
    for (CJsonNode* pRow : pRows->Children()) {
        const std::string strUrl = pRow->GetString("url"), strName = pRow->GetString("dispName");
        ASSERT_EQ(strUrl.compare(0, 5, "open "), 0) << strUrl;
        const std::string strFile = strUrl.substr(5);
        EXPECT_TRUE(setFiles.insert(strFile).second) << strName << " shares " << strFile;
        CDornJson doc;
        CJsonNode* pClass = readJson(strFile, &doc);
        ASSERT_NE(pClass, nullptr) << strFile;
        CJsonNode* pTitle = pClass->FindNode("viewTextTitle");
        ASSERT_NE(pTitle, nullptr) << strFile;
        EXPECT_EQ(pTitle->GetString("textName"), strName) << strFile;
        for (CJsonNode* pBttn : pClass->Children()) {
            const std::string strCmd = pBttn->GetString("bttnCmmd");
            if (strCmd.compare(0, 5, "play ") != 0)
                continue;
            CDornJson item;
            CJsonNode* pItem = readJson(strCmd.substr(5), &item);
            ASSERT_NE(pItem, nullptr) << strCmd;
            const std::string strMedia = pItem->GetString("mediaFile");
            EXPECT_TRUE(strMedia == "demo/lesson1.mp4" || strMedia == "demo/lesson2.mp4") << strCmd << ": " << strMedia;
        }
        ++nLevels;
    }
    EXPECT_GE(nLevels, 5u);
}

// The demo catalogue's scores are drum patterns, and what a newcomer reads about each
// agrees with its score: the row's beat, tempo and bar count are the score's, its cover
// (covers.sh) carries the row's title, no two rows share a score, and a lyric calls the
// drums its notes strike at their times.
TEST(DavaLessonDemo, CatalogueRowsAgreeWithTheirScoresCoversAndLyrics)
{
    const std::string strSite = std::string(OLVAR_SOURCE_DIR) + "/resources/site";
    auto read = [](const std::string& strPath) {
        std::ifstream in(strPath);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    };
    const std::string strCovers = read(std::string(OLVAR_SOURCE_DIR) + "/tools/olvar-site/demo/covers.sh");
    olvar::site::Site site;
    olvar::site::SiteOptions opt;
    opt.root = strSite;
    opt.demo = true;
    ASSERT_GT(site.Start(opt), 0) << site.Error();
    std::string strRows, strErr;
    ASSERT_TRUE(site.Db().Find({"dava_list", "", "", "file,name,thumb,bpm,beat,bars", "", ""}, strRows, strErr))
        << strErr;
    CDornJson rows;
    CJsonNode* pRows = rows.Parse(strRows.c_str(), int(strRows.size()));
    ASSERT_NE(pRows, nullptr) << strRows;
    std::set<std::string> setFiles;
    size_t nRows = 0, nLyrics = 0;
    for (CJsonNode* pRow : pRows->Children()) {
        const std::string strFile = pRow->GetString("file"), strName = pRow->GetString("name");
        SCOPED_TRACE(strName + " (" + strFile + ")");
        ++nRows;
        EXPECT_TRUE(setFiles.insert(strFile).second) << "another row plays the same score";
        // The cover made for its thumb is titled with the row's name.
        const std::string strThumb = pRow->GetString("thumb");
        const size_t nCover = strCovers.find("finish dav/dava/" + strThumb + "\n");
        ASSERT_NE(nCover, std::string::npos) << strThumb;
        const size_t nTitle = strCovers.rfind("\ntitle '", nCover);
        ASSERT_NE(nTitle, std::string::npos);
        EXPECT_EQ(strCovers.compare(nTitle + 8, strName.size() + 1, strName + "'"), 0) << strThumb;

        const std::string strScore = read(strSite + "/dav/dava/" + strFile);
        CDornJson score;
        CJsonNode* pScore = score.Parse(strScore.c_str(), int(strScore.size()));
        ASSERT_NE(pScore, nullptr);
        CJsonNode* pFormat = pScore->FindNode("format");
        if (pFormat == nullptr) {
            // A MIDI score: its file says the rest.
            CJsonNode* pMidi = pScore->FindNode("midi");
            ASSERT_NE(pMidi, nullptr);
            std::ifstream mid(strSite + "/dav/dava/" + pMidi->GetString("file"), std::ios::binary);
            EXPECT_TRUE(mid.good());
            continue;
        }
        EXPECT_EQ(pRow->GetString("beat"), pFormat->GetString("beatBar") + "/" + pFormat->GetString("beatNote"));
        EXPECT_EQ(atoi(pRow->GetString("bpm").c_str()), atoi(pFormat->GetString("bpm").c_str()));
        EXPECT_EQ(pRow->GetString("bars"), pFormat->GetString("barCount"));
        // Drum keys only: bass, snare, toms and hi-hat, and rests.
        CJsonNode* pData = pScore->FindNode("data");
        ASSERT_NE(pData, nullptr);
        std::map<int64_t, char> mapStrikes;  // ms -> key letter
        const double fMsPerTick = 60000.0 / atof(pFormat->GetString("bpm").c_str()) / 480.0;
        for (CJsonNode* pBar : pData->Children())
            for (CJsonNode* pNote : pBar->FindNode("notes")->Children()) {
                const std::string strKey = pNote->GetString("textKey");
                ASSERT_FALSE(strKey.empty());
                EXPECT_NE(std::string("0BSTt").find(strKey[0]), std::string::npos) << strKey;
                mapStrikes[int64_t(atoll(pNote->GetString("tickPos").c_str()) * fMsPerTick + 0.5)] = strKey[0];
            }
        CJsonNode* pLyrics = pScore->FindNode("lyric");
        if (pLyrics == nullptr)
            continue;
        for (CJsonNode* pLyric : pLyrics->Children()) {
            const std::string strLyric = read(strSite + "/dav/dava/" + pLyric->GetString("file"));
            CDornJson lyric;
            CJsonNode* pRoot = lyric.Parse(strLyric.c_str(), int(strLyric.size()));
            ASSERT_NE(pRoot, nullptr);
            ASSERT_NE(pRoot->FindNode("words"), nullptr);
            const std::map<char, std::string> kCalls = {{'B', "dum"}, {'S', "tak"}, {'T', "tom"}, {'t', "ts"}};
            for (CJsonNode* pWord : pRoot->FindNode("words")->Children()) {
                const int64_t nBeg = atoll(pWord->GetString("beg").c_str());
                auto it = mapStrikes.lower_bound(nBeg - 1);
                ASSERT_TRUE(it != mapStrikes.end() && it->first <= nBeg + 1) << "no note at " << nBeg << " ms";
                EXPECT_EQ(kCalls.count(it->second) ? kCalls.at(it->second) : "", pWord->GetString("text"))
                    << "at " << nBeg << " ms";
            }
            ++nLyrics;
        }
    }
    EXPECT_EQ(nRows, 8u);
    EXPECT_GE(nLyrics, 1u);
}
