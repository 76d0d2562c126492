// What the score page needs of its other children (the control pane, the
// hand animation and the track mixer live beside it). Each child view that
// plays one of these parts implements the interface; the page finds it by
// dynamic_cast on the child it created, and leaves out what a child lacks.
#pragma once

#include <cstdint>

class CJsonNode;

class IDavaMixer
{
public:
    virtual ~IDavaMixer() = default;
    virtual int32_t SetJsonData(CJsonNode* pRoot) = 0;
    // BV_ERR_NOTHANDLED when there are no tracks (the page then moves the clock itself).
    virtual int32_t Seek(int64_t nMs) = 0;
    virtual int32_t Play() = 0;
    virtual int32_t Pause() = 0;
    // All tracks have played to their end.
    virtual bool TracksEnded() = 0;
    // Audio-track downloads still running.
    virtual int32_t PendingDownloads() = 0;
};

class IDavaPane
{
public:
    virtual ~IDavaPane() = default;
    virtual int32_t SetJsonData(CJsonNode* pRoot) = 0;
    // Leaves the score page (the Back key).
    virtual int32_t Leave() = 0;
    // The image follows playback even while paused.
    virtual bool FollowFlag() = 0;
    virtual void SetFavourite(bool bSelected) = 0;
    // Shows the two play controls after playback ended.
    virtual void ShowPlayControls() = 0;
};

class IDavaAnimation
{
public:
    virtual ~IDavaAnimation() = default;
    virtual int32_t SetJsonData(CJsonNode* pRoot) = 0;
    virtual int32_t Seek(int64_t nMs) = 0;
    virtual int32_t Play() = 0;
    virtual int32_t Pause() = 0;
    virtual int32_t Relayout() = 0;
};
