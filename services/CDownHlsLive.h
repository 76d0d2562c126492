// Live recorder: keeps re-fetching one live playlist, saves every newly
// listed segment and writes a local "index.m3u8" when it is stopped.
#pragma once

#include "services/CDownHls.h"

#include <set>

class CDownHlsLive : public CDownHls
{
public:
    explicit CDownHlsLive(void* pOwner);
    ~CDownHlsLive() override;

    // Records one stream: a second call while recording does nothing.
    int32_t AddTask(const char* szUrl, const char* szFolder) override;
    int32_t LinkThread() override;
    virtual int32_t RefreshPlaylist();
    virtual int32_t WriteLiveIndex();

    // A segment that keeps failing is given up after this many tries, so
    // that a segment gone from the server cannot stall the recording.
    static constexpr int kMaxTries = 8;

protected:
    // Pause between two fetches of the playlist: half its target duration.
    int32_t RefreshPause() const;
    bool SaveSegment(CDownHttpBase* pDown, BVHlsSegment* pSeg);

    std::string m_strLiveUrl;
    std::string m_strLiveFolder;
    std::string m_strHeader;
    std::vector<BVHlsSegment*> m_lstSaved;  // owned
    std::set<std::string> m_setSaved;       // URLs of m_lstSaved
};
