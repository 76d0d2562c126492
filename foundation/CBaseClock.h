// Playback clock of one player: media ms that advance with the wall clock at
// the playback speed while running and stand still while paused.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

class CBaseInst;

class CBaseClock
{
public:
    // pInst may be null (a clock of its own, e.g. the score page's); such a
    // clock is started only by Resume.
    explicit CBaseClock(CBaseInst* pInst = nullptr);
    virtual ~CBaseClock();

    CBaseClock(const CBaseClock&) = delete;
    CBaseClock& operator=(const CBaseClock&) = delete;

    virtual int64_t GetTime();
    virtual int32_t Sync(int64_t nTime);
    virtual int32_t Resume();
    virtual int32_t Pause();
    virtual int32_t SetOffset(int32_t nOffset);
    virtual int32_t GetOffset();
    virtual int32_t SetTolerance(int32_t nTolerance);
    virtual int32_t GetTolerance();
    virtual int32_t SetSpeed(double fSpeed);
    virtual double GetSpeed();
    virtual bool IsStopped();
    virtual bool IsRunning();
    virtual void* GetUserData();
    virtual void SetUserData(void* pData);

    bool IsPaused() { return !IsRunning(); }

    // Tolerance while playing slower than kSlowSpeed: syncs within it are ignored.
    static constexpr int32_t kSlowTolerance = 5000;
    static constexpr double kSlowSpeed = 0.5;

private:
    int64_t RawTimeLocked(int32_t nNow);
    int64_t CurrentTimeLocked(int32_t nNow);
    void AnchorLocked(int64_t nTime, int32_t nNow);

    CBaseInst* m_pInst;
    std::atomic<bool> m_bRunning{false};
    std::atomic<int32_t> m_nOffset{0};
    std::atomic<int32_t> m_nTolerance{0};
    std::atomic<int32_t> m_nSavedTolerance{0};
    std::atomic<int64_t> m_nAnchorTime{0};
    std::atomic<int64_t> m_nAnchorWall{0};
    std::atomic<void*> m_pUserData{nullptr};
    std::atomic<int64_t> m_nHeldTime{0};
    std::atomic<int64_t> m_nLastRawTime{0};
    std::atomic<double> m_fSpeed{1.0};
    // A re-anchor (anchor, wall time, held time) becomes visible as one step.
    std::mutex m_mtxAnchor;
};
