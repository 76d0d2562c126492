// Pieces of the score page tests: a canvas that writes what the notation
// draws as lines, score documents written as JSON text, and a score page
// under a recording main view.
#pragma once

#include "foundation/CDornJson.h"
#include "score/page/CViewDavaImage.h"
#include "score/page/CViewDavaItem.h"
#include "score/page/CViewDavaMain.h"
#include "score/page/IDavaCanvas.h"
#include "tests/gui/WidgetKit.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace davatest {

inline std::string ColorText(const BVColor& c)
{
    char sz[64];
    snprintf(sz, sizeof(sz), "%.2f,%.2f,%.2f", c.r, c.g, c.b);
    return sz;
}

// "text S size colour", "fill colour", "line x1,y1-x2,y2", "dot x,y", "texture N", "tint N colour", "icon NAME".
class RecCanvas : public IDavaCanvas
{
public:
    void FillRect(const BVRect& rc, const BVColor& clr, float) override
    {
        Add("fill " + ColorText(clr) + " " + guikit::RectText(rc));
    }
    void DrawText(const std::string& s, int32_t nSize, const BVRect& rc, const BVColor& clr, int32_t) override
    {
        m_lstText.push_back({s, rc});
        Add("text " + s + " " + std::to_string(nSize) + " " + ColorText(clr));
    }
    void DrawLine(float x1, float y1, float x2, float y2, int32_t, const BVColor&) override
    {
        char sz[96];
        snprintf(sz, sizeof(sz), "line %.0f,%.0f-%.0f,%.0f", x1, y1, x2, y2);
        Add(sz);
    }
    void FillDot(float x, float y, float, const BVColor&) override
    {
        char sz[64];
        snprintf(sz, sizeof(sz), "dot %.0f,%.0f", x, y);
        Add(sz);
    }
    void DrawIcon(const std::string& s, const BVRect&) override { Add("icon " + s); }
    uint32_t CreateTexture() override { return ++m_nNext; }
    void DeleteTexture(uint32_t) override {}
    bool SvgToTexture(const std::string& s, int32_t w, int32_t h, uint32_t n) override
    {
        Add("svg " + s + " " + std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(n));
        return true;
    }
    void DrawTexture(const BVRect&, uint32_t n, bool) override { Add("texture " + std::to_string(n)); }
    void DrawTinted(const BVRect&, uint32_t n, const BVColor& c) override
    {
        Add("tint " + std::to_string(n) + " " + ColorText(c));
    }
    void BeginTarget(uint32_t n, int32_t, int32_t, const BVColor&) override { Add("target " + std::to_string(n)); }
    void EndTarget() override { Add("end"); }

    void Add(const std::string& s) { m_lstCalls.push_back(s); }
    std::vector<std::string> Take()
    {
        m_lstText.clear();
        std::vector<std::string> lst;
        lst.swap(m_lstCalls);
        return lst;
    }
    // The texts drawn, in order, with their rects.
    struct Text
    {
        std::string s;
        BVRect rc;
    };
    std::vector<std::string> Texts(const std::vector<std::string>* pOnly = nullptr) const
    {
        std::vector<std::string> lst;
        for (const Text& t : m_lstText)
            if (pOnly == nullptr || std::find(pOnly->begin(), pOnly->end(), t.s) != pOnly->end())
                lst.push_back(t.s);
        return lst;
    }

    std::vector<std::string> m_lstCalls;
    std::vector<Text> m_lstText;
    uint32_t m_nNext = 100;
};

// A note (key, tick, duration) of a bar written by Score.
struct N
{
    std::string key;
    int64_t tick;
    int32_t dur;
};

// A score document: bars of beatBar/beatNote at bpm, each with its notes.
inline std::string Score(const std::vector<std::vector<N>>& bars, int32_t nBeatBar = 4, int32_t nBeatNote = 4,
                         double fBpm = 120.0, const std::string& strExtra = "")
{
    int64_t nBar = (int64_t)nBeatBar * (nBeatNote == 8 ? 240 : 480);
    std::string s = "{\"ver\":1,\"format\":{\"bpm\":" + std::to_string(fBpm) + ",\"beatBar\":" +
                    std::to_string(nBeatBar) + ",\"beatNote\":" + std::to_string(nBeatNote) + "},\"data\":{";
    for (size_t i = 0; i < bars.size(); ++i) {
        if (i > 0)
            s += ",";
        s += "\"bar_" + std::to_string(i + 1) + "\":{\"bpm\":" + std::to_string(fBpm) +
             ",\"beatBar\":" + std::to_string(nBeatBar) + ",\"beatNote\":" + std::to_string(nBeatNote) +
             ",\"start\":" + std::to_string(nBar * (int64_t)i) + ",\"notes\":[";
        for (size_t k = 0; k < bars[i].size(); ++k) {
            const N& n = bars[i][k];
            if (k > 0)
                s += ",";
            s += "{\"textKey\":\"" + n.key + "\",\"tickPos\":" + std::to_string(nBar * (int64_t)i + n.tick) +
                 ",\"tickDur\":" + std::to_string(n.dur) + "}";
        }
        s += "]}";
    }
    s += "}" + strExtra + "}";
    return s;
}

// n notes of one duration filling a bar from tick 0.
inline std::vector<N> Run(const std::string& key, int32_t nDur, int32_t nCount)
{
    std::vector<N> lst;
    for (int32_t i = 0; i < nCount; ++i)
        lst.push_back({key, (int64_t)i * nDur, nDur});
    return lst;
}

// A score page over a recording main view, its image over the page.
struct PageRoot : guikit::WidgetRoot
{
    // A width of 0 leaves the page to the caller's Make.
    explicit PageRoot(int32_t nWidth = 800, int32_t nHeight = 600) : WidgetRoot(800, 600)
    {
        if (nWidth > 0)
            Make(nWidth, nHeight);
    }
    void Make(int32_t nWidth, int32_t nHeight, const std::string& strMore = "")
    {
        main->SetRect(0, 0, nWidth, nHeight);
        page = new CViewDavaMain(inst);
        page->m_pCanvas = &canvas;
        Add(page, "{\"viewDavaView\":{\"viewRect\":\"0,0,1.0,1.0\",\"viewDavaImage\":{\"viewRect\":\"0,0," +
                      std::to_string(nWidth) + "," + std::to_string(nHeight) + "\"}" + strMore + "}}");
        image = page->Image();
    }
    // The views go before the canvas they draw with.
    ~PageRoot()
    {
        while (main->GetChildCount() > 0)
            main->DeleteChild(main->GetChild(0));
    }
    // The score as a file below the documents folder, then opened as a request.
    void Open(const std::string& strJson, const std::string& strName = "dava/s.json")
    {
        std::string strPath = env.Docs() + strName;
        testkit::Run("mkdir -p '" + strPath.substr(0, strPath.rfind('/')) + "'");
        guikit::WriteOwn(strPath, strJson);
        page->RequestScore(strPath);
        page->onTick(0, 0);
    }
    std::vector<std::string> DrawFrame()
    {
        canvas.Take();
        image->Draw(0, 0, image->m_nLayer);
        return canvas.Take();
    }
    RecCanvas canvas;
    CViewDavaMain* page = nullptr;
    CViewDavaImage* image = nullptr;
};

}  // namespace davatest
