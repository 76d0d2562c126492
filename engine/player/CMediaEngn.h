// The media feeders of one open: one CPlayMedia per '|'-separated part of the
// URL, so that separate video and audio links play as one media.
#pragma once

#include <atomic>
#include <mutex>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/BVMutex.h"
#include "foundation/CBaseObject.h"

class CPlayMedia;
class CPlayerBase;

class CMediaEngn : public CBaseObject
{
public:
    CMediaEngn(CBaseInst* pInst, CPlayerBase* pPlayer);
    // Deletes every feeder (each joins its thread).
    ~CMediaEngn() override;

    virtual int32_t Open(const char* szUrl, int64_t llStatusStart, int64_t llStart);
    virtual int32_t Seek();
    virtual int32_t Stop();
    // Stops every feeder and joins its thread: afterwards none of them calls the player.
    void Close();
    virtual bool IsClosed();
    virtual uint32_t GetDownSpeed(int32_t nWindowMs);
    virtual int32_t GetAudioTrackCount();
    // The same from what the feeders noted when their sources were ready; no feeder lock.
    int32_t GetKnownAudioTracks() const;
    virtual int32_t GetAudioTrack();
    virtual int32_t SelectAudioTrack(int32_t nIndex);
    virtual int32_t QueryReserved();
    virtual int32_t PrepareStop();
    // pOwner: the feeder whose media changed; the reset packets carry it, so
    // that resets of an engine that is closing are refused like its packets.
    virtual int32_t OnFlags(uint32_t uFlags, int64_t llTime, void* pOwner = nullptr);
    virtual int32_t Reserved14() { return 0; }
    virtual int32_t CheckSeekDone();

    bool HasFeeder(const void* pFeeder) const;
    const std::vector<CPlayMedia*>& GetFeeders() const { return m_vMedia; }
    CPlayerBase* GetPlayer() const { return m_pPlayer; }

    // The parts of a URL: split at every '|'; an empty part still counts.
    static std::vector<std::string> SplitParts(const std::string& strUrl);

private:
    CPlayerBase* m_pPlayer;
    std::vector<CPlayMedia*> m_vMedia;
    std::atomic<uint32_t> m_uLastFlags{0};
    BVMutex m_mtxFlags;
};
