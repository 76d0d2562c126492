#include "score/midi/CDavaMidiConvert.h"

#include "catalogue/CDavaTickGrid.h"
#include "foundation/BVDefine.h"
#include "foundation/BVLog.h"
#include "foundation/CBaseFile.h"
#include "foundation/CDornJson.h"
#include "score/midi/CDavaMidiReader.h"
#include "score/page/CDavaScore.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <deque>
#include <vector>

namespace {

using Event = CDavaMidiReader::Event;

constexpr const char* kTag = "CDavaMidiConvert";

// The document's member names, registered once.
struct Keys
{
    CJsonKey bpm{davascore::kBpm};
    CJsonKey tickUnit{davascore::kTickUnit};
    CJsonKey tickSize{davascore::kTickSize};
    CJsonKey barCount{davascore::kBarCount};
    CJsonKey beatBar{davascore::kBeatBar};
    CJsonKey beatNote{davascore::kBeatNote};
    CJsonKey start{davascore::kStart};
    CJsonKey textKey{davascore::kTextKey};
    CJsonKey tickPos{davascore::kTickPos};
    CJsonKey tickDur{davascore::kTickDur};
};

const Keys& K()
{
    static const Keys keys;
    return keys;
}

// Names of the 128 MIDI keys.
const std::string& KeyText(uint8_t nKey)
{
    static const std::vector<std::string> lstNames = [] {
        std::vector<std::string> lst;
        for (int32_t k = 0; k < 128; k++)
            lst.push_back(davascore::KeyName(k));
        return lst;
    }();
    return lstNames[nKey & 0x7F];
}

// Moves pChild from its scratch parent to the end of pRoot's children.
void Adopt(CJsonNode* pRoot, CJsonNode* pChild)
{
    pChild->m_pParent->Detach(pChild);
    pRoot->AppendChild(pChild);
}

// Parses, writes the dump when asked, and keeps of the events only what the
// conversion reads (tempo and time signature, in order): the rest is most of
// the reader's memory and would stay held while the score is built.
bool ParseForConversion(CDavaMidiReader& reader, const uint8_t* pData, size_t nSize, const char* szDumpPath)
{
    if (szDumpPath == nullptr)
        return reader.Parse(pData, nSize, CDavaMidiReader::Keep::Timing);
    if (!reader.Parse(pData, nSize))
        return false;
    if (!reader.WriteJson(szDumpPath))
        BVLOGW_AT(nullptr, kTag, "midi dump not written: %s", szDumpPath);
    for (CDavaMidiReader::Track& t : reader.m_lstTrack) {
        std::vector<Event> lstKept;
        for (Event& ev : t.m_lstEvent) {
            if (ev.m_strType == "Time Signature" || ev.m_strType == "Set Tempo")
                lstKept.push_back(std::move(ev));
        }
        t.m_lstEvent.swap(lstKept);
    }
    return true;
}

}  // namespace

int32_t CDavaMidiConvert::ConvertMidi(const char* szPath, CJsonNode* pRoot, const char* szDumpPath)
{
    if (szPath == nullptr || pRoot == nullptr)
        return BV_ERR_NOTHANDLED;
    CDavaMidiReader reader;
    {
        // The file's bytes are let go before the score is built.
        CBaseFile file(szPath, true, -1);
        if (file.GetBuff() == nullptr)
            return BV_ERR_NOTHANDLED;
        if (!ParseForConversion(reader, file.GetBuff(), (size_t)file.GetBuffSize(), szDumpPath))
            return BV_ERR_FAILED;
    }
    return ConvertReader(reader, pRoot);
}

int32_t CDavaMidiConvert::ConvertData(const uint8_t* pData, size_t nSize, CJsonNode* pRoot,
                                      const char* szDumpPath)
{
    if (pRoot == nullptr)
        return BV_ERR_NOTHANDLED;
    CDavaMidiReader reader;
    if (!ParseForConversion(reader, pData, nSize, szDumpPath))
        return BV_ERR_FAILED;
    return ConvertReader(reader, pRoot);
}

int32_t CDavaMidiConvert::ConvertReader(const CDavaMidiReader& reader, CJsonNode* pRoot)
{
    if (pRoot == nullptr)
        return BV_ERR_NOTHANDLED;
    const int64_t nTickUnit = reader.m_nDivision;
    std::deque<const Event*> lstTimeSig;
    std::deque<const Event*> lstTempo;
    for (const CDavaMidiReader::Track& t : reader.m_lstTrack) {
        for (const Event& ev : t.m_lstEvent) {
            if (ev.m_strType == "Time Signature")
                lstTimeSig.push_back(&ev);
            else if (ev.m_strType == "Set Tempo")
                lstTempo.push_back(&ev);
        }
    }
    if (lstTimeSig.empty() || lstTempo.empty() || reader.m_lstNote.empty())
        return BV_ERR_NOTHANDLED;

    // Built aside and moved into the root only when the whole score is sound.
    const Keys& k = K();
    CJsonNode scratch;
    CJsonNode* pFormat = nullptr;
    CJsonNode* pData = nullptr;
    CJsonNode* pNotes = nullptr;
    double dTempo = 120.0;
    int32_t nBeatBar = 4;
    int32_t nBeatNote = 4;
    int32_t nBar = 1;
    int64_t nNextStart = 0;

    // The reader lists notes as they end, track after track; bars open only
    // forward, so they are walked by start (ties keep the reader's order).
    std::vector<const CDavaMidiReader::Note*> lstByStart;
    lstByStart.reserve(reader.m_lstNote.size());
    for (const CDavaMidiReader::Note& note : reader.m_lstNote)
        lstByStart.push_back(&note);
    std::stable_sort(lstByStart.begin(), lstByStart.end(),
                     [](const CDavaMidiReader::Note* a, const CDavaMidiReader::Note* b) { return a->m_nStart < b->m_nStart; });

    for (size_t i = 0; i < lstByStart.size(); i++) {
        const CDavaMidiReader::Note& note = *lstByStart[i];
        const int64_t nTick = note.m_nStart;
        // At most one change of each kind per note. A short event, a tempo of 0 and
        // a time-signature exponent beyond 6 are dropped without effect.
        if (!lstTempo.empty() && lstTempo.front()->m_nAbsolute <= nTick) {
            uint32_t nUs = CDavaMidiReader::TempoOf(*lstTempo.front());
            if (nUs > 0)
                dTempo = 60000000.0 / nUs;
            lstTempo.pop_front();
        }
        if (!lstTimeSig.empty() && lstTimeSig.front()->m_nAbsolute <= nTick) {
            const CDavaMidiReader::EventData& d = lstTimeSig.front()->m_lstData;
            if (d.size() >= 2 && d[1] <= 6) {
                nBeatBar = d[0];
                nBeatNote = 1 << d[1];
            }
            lstTimeSig.pop_front();
        }

        if (pFormat == nullptr) {
            int64_t nTickSize = 0;
            for (const CDavaMidiReader::Note& n : reader.m_lstNote)
                nTickSize += n.m_nLength;
            pFormat = scratch.AddChild(davascore::kFormat, BV_JSON_OBJECT);
            pFormat->AddFloat(k.bpm, dTempo);  // "%f", as the readers expect
            pFormat->AddNumber(k.tickUnit, nTickUnit);
            pFormat->AddNumber(k.tickSize, nTickSize);
            pData = scratch.AddChild(davascore::kData, BV_JSON_OBJECT);
        }

        if (pNotes == nullptr || nTick >= nNextStart) {
            int64_t nBarLen = nBeatNote == 8 ? (nBeatBar / 3) * (nTickUnit / 2 * 3) : nBeatBar * nTickUnit;
            // A length of 0 would never reach the note; a long gap on a short bar
            // would write bars without end.
            if (nBarLen <= 0) {
                BVLOGW_AT(nullptr, kTag, "midi bar length %lld (%d/%d, unit %lld) refused", (long long)nBarLen,
                          nBeatBar, nBeatNote, (long long)nTickUnit);
                return BV_ERR_DATA;
            }
            if ((nTick - nNextStart) / nBarLen + nBar > kMaxBars) {
                BVLOGW_AT(nullptr, kTag, "midi note at tick %lld needs more than %d bars", (long long)nTick,
                          kMaxBars);
                return BV_ERR_DATA;
            }
            CJsonNode* pBar = nullptr;
            do {
                pBar = pData->AddChild(davascore::BarName(nBar).c_str(), BV_JSON_OBJECT);
                pBar->AddFloat(k.bpm, dTempo);
                pBar->AddNumber(k.beatBar, nBeatBar);
                pBar->AddNumber(k.beatNote, nBeatNote);
                pBar->AddNumber(k.start, nNextStart);
                nNextStart += nBarLen;
                nBar++;
            } while (nNextStart <= nTick);
            pNotes = pBar->AddChild(davascore::kNotes, BV_JSON_ARRAY);
            // The bar's notes are the run of those that start before its end.
            size_t nEnd = i;
            while (nEnd < lstByStart.size() && lstByStart[nEnd]->m_nStart < nNextStart)
                nEnd++;
            pNotes->m_lstChild.reserve(nEnd - i);
        }

        CJsonNode* pNote = pNotes->AddChild(nullptr, BV_JSON_OBJECT);
        const std::string& strKey = KeyText(note.m_nKey);
        pNote->AddText(k.textKey, strKey.data(), strKey.size());
        pNote->AddNumber(k.tickPos, nTick);
        int32_t nDur = note.m_nLength > (uint32_t)INT32_MAX ? INT32_MAX : (int32_t)note.m_nLength;
        pNote->AddNumber(k.tickDur, CDavaTickGrid::SnapDuration(nDur));
    }

    pFormat->AddNumber(k.barCount, pData->ChildCount());
    Adopt(pRoot, pFormat);
    Adopt(pRoot, pData);
    double dMs = reader.GetDuration() * 1000.0;
    if (!(dMs < (double)INT32_MAX))
        return std::isnan(dMs) ? 0 : INT32_MAX;
    return dMs > 0 ? (int32_t)dMs : 0;
}
