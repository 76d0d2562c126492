// The score catalogue views against the local site: a score page that keeps
// favourites and records the scores it is asked to open, catalogue rows
// seeded into the site's database, and the list window made from a layout of
// the tests' own.
#pragma once

#include "tests/catalogue/DavaViewKit.h"

#include "catalogue/CDavaCache.h"
#include "catalogue/list/CViewDavaList.h"
#include "catalogue/list/CViewDavaListWnd.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CBaseClock.h"
#include "gui/core/CViewInst.h"
#include "media/net/CDownHttpMng.h"
#include "tools/olvar-site/Site.h"

#include <httplib.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace davakit {

class FakeScore : public CViewDavaBase, public IDavaScorePage
{
public:
    using CViewDavaBase::CViewDavaBase;
    int32_t OpenScore(const char*, int32_t, int64_t) override { return BV_OK; }
    int32_t PlayAll() override { return BV_OK; }
    int32_t SeekAll(int64_t, int32_t) override { return BV_OK; }
    int32_t PauseAll(int32_t, int64_t, void*) override { return BV_OK; }
    bool IsPlaying() override { return false; }
    CBaseClock* GetClock() override { return &m_clock; }
    void RequestScore(const std::string& strPath) override { m_lstOpened.push_back(strPath); }
    std::string ScoreFolder() override { return "http://scores.test/dava/"; }
    std::map<std::string, int32_t>* Favourites() override { return &m_mapFavor; }
    bool FavouritesChanged() override { return m_bFavorChanged; }
    void SetFavouritesChanged(bool b) override { m_bFavorChanged = b; }
    void SetReturnCate(bool b) override { m_nReturnCate = b ? 1 : 0; }

    CBaseClock m_clock;
    std::vector<std::string> m_lstOpened;
    std::map<std::string, int32_t> m_mapFavor;
    bool m_bFavorChanged = false;
    int m_nReturnCate = -1;
};

// A window over the whole main view: tabs and search above, list home and
// list below, rows 100 px high, the continue prompt in the middle.
inline std::string WndJson()
{
    return R"({"viewDavaMain":{"viewRect":"0,0,1.0,1.0",
  "viewEditSearch":{"viewRect":"10,10,300,30"},
  "viewBttnSearch":{"viewRect":"320,10,60,30"},
  "viewBttnHome":{"viewRect":"400,10,80,30"},
  "viewBttnList":{"viewRect":"490,10,80,30"},
  "viewBttnFavor":{"viewRect":"580,10,80,30"},
  "viewBttnHistory":{"viewRect":"670,10,80,30"},
  "viewDavaListHome":{"viewRect":"0,50,1.0,550","jsonFile":"home/tiles.json"},
  "viewDavaList":{"viewRect":"0,50,600,500","childHeight":"100","childSpace":"0",
    "viewBttnPrevPage":{"viewRect":"900,0,40,40"},
    "viewBttnNextPage":{"viewRect":"900,460,40,40"},
    "viewDavaListItem":{"viewRect":"0,0,100,100",
      "viewImageThumb":{"viewRect":"0,0,100,100"},
      "viewTextName":{"viewRect":"110,0,200,30"},
      "viewTextArtist":{"viewRect":"110,30,200,30"},
      "viewBaseMusic":{"viewRect":"110,60,20,20"},
      "viewBttnRight":{"viewRect":"-60,20,50,50"}}},
  "viewBaseDavaContinue":{"viewRect":"300,200,400,200","viewShow":"0",
    "viewBttnYes":{"viewRect":"20,140,100,40"},
    "viewBttnNo":{"viewRect":"280,140,100,40"}}}})";
}

struct ListRoot : DavaRoot
{
    explicit ListRoot(bool bStart = true)
    {
        if (bStart) {
            EXPECT_GT(site.Start({}), 0) << site.Error();
        }
        inst->m_strDbBase = site.Url("/pelo/data/");
        inst->m_strUserId = "u1";
        score = AddPage(new FakeScore(inst), "viewDavaView");
        score->SetVisible(0);
    }
    ~ListRoot()
    {
        // The views go before the site: nothing answers into a deleted view.
        while (main->GetChildCount() > 0)
            main->DeleteChild(main->GetChild(0));
    }
    // Rows id 1..n: file "sN.json", name "Song N", artist "Artist N%2", daily n - id.
    void Seed(int n)
    {
        for (int i = 1; i <= n; ++i) {
            const std::string s = std::to_string(i);
            site.Db().Insert("dava_list", {{"id", s}, {"file", "s" + s + ".json"}, {"name", "Song " + s},
                                           {"artist", "Artist " + std::to_string(i % 2)}, {"thumb", "t" + s + ".png"},
                                           {"music", i % 3 == 0 ? "0" : "1"}, {"daily", std::to_string(n - i)}});
        }
    }
    CViewDavaListWnd* MakeWnd()
    {
        wnd = Add(new CViewDavaListWnd(inst), WndJson());
        list = wnd->m_pList;
        return wnd;
    }
    // Waits for the catalogue answer, under the UI mutex as the window host ticks.
    bool WaitCatalogue()
    {
        return guikit::WaitFor([&] {
            std::lock_guard<std::recursive_mutex> lock(inst->m_mtxUI);
            return list->Catalogue() != nullptr;
        });
    }
    std::vector<std::string> RowNames()
    {
        std::vector<std::string> out;
        for (CViewDavaListItem* p : list->Rows())
            out.push_back(p->m_strName);
        return out;
    }
    std::string CachePath() { return inst->m_strDataFolder + CViewDavaList::kCacheFile; }
    // The decoded queries of the journaled requests whose path ends in the text.
    std::vector<std::string> Queries(const std::string& strPath)
    {
        std::vector<std::string> out;
        for (auto& e : site.Journal()) {
            const bool bEnds = e.path.size() >= strPath.size() &&
                               e.path.compare(e.path.size() - strPath.size(), strPath.size(), strPath) == 0;
            if (bEnds)
                out.push_back(httplib::detail::decode_url(e.query, true) + e.body);
        }
        return out;
    }

    olvar::site::Site site;
    FakeScore* score = nullptr;
    CViewDavaListWnd* wnd = nullptr;
    CViewDavaList* list = nullptr;
};

}  // namespace davakit
