/*
 * Checks when CPlayStatus reports the end of playback and which values its two kinds of reset
 * keep. StreamCompleted marks a stream as ended and, once all streams have ended and something was
 * played, queues BV_MSG_COMPLETE. The fixture holds events in the instance's queue until Drain
 * hands them to the RecordingHost, so a test can count them both waiting and delivered.
 * Reset(true) starts over without streams, while Reset(false) stands for a seek and keeps them.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "foundation/CBaseInst.h"
#include "foundation/CPlayStatus.h"
#include "tests/foundation/RecordingHost.h"

namespace {

// An instance whose queued events stay in the queue, so they can be counted.
struct PlayStatusTest : testing::Test
{
    // The order of these members matters: host registers itself with inst, and its destructor
    // calls inst again, so inst must be built first and destroyed last.
    CBaseInst inst;
    RecordingHost host{&inst};
    CPlayStatus& st = *inst.GetPlayStatus();

    void SetUp() override { inst.SetStatus(BV_STATUS_CLOSING); }

    int CompleteEvents()
    {
        // Counts the events still waiting; the snapshot takes nothing out of the queue.
        auto snap = inst.GetNotify()->Snapshot();
        return int(std::count_if(snap.begin(), snap.end(),
                                 [](const BVNotifyRecord& r) { return r.nId == BV_MSG_COMPLETE; }));
    }
    // Delivers what is queued, so that a later event is not merged into it.
    void Drain()
    {
        // Each call delivers from the queue, and the loop ends at the first answer other than
        // BV_OK.
        while (inst.GetNotify()->DeliverMsg() == BV_OK) {
        }
    }
    int Delivered()
    {
        // Ids() returns a new vector on each call, so it is stored once; begin and end taken from
        // two calls would belong to different vectors.
        auto ids = host.Ids();
        return int(std::count(ids.begin(), ids.end(), BV_MSG_COMPLETE));
    }
};

}  // namespace

TEST_F(PlayStatusTest, AudioEndCompletesOnceAndAgainAfterASeek)
{
    st.Reset(true);
    st.AddStream(false);
    EXPECT_FALSE(st.IsCompleted());
    // Without any audio output the end of the stream would send no event.
    st.m_nAudioOutputs = 5;
    st.StreamCompleted(false);
    EXPECT_TRUE(st.IsCompleted());
    EXPECT_EQ(CompleteEvents(), 1);
    Drain();
    st.StreamCompleted(false);  // a second end report of the same stream
    Drain();
    EXPECT_EQ(Delivered(), 1);
    EXPECT_EQ(st.m_nCompletedStreams.load(), 1);

    // The stream stays registered and only its end mark is cleared, so it can complete again
    // without another AddStream.
    st.Reset(false);  // seek
    EXPECT_FALSE(st.m_bAudioComplete.load());
    EXPECT_FALSE(st.IsCompleted());
    st.m_nAudioOutputs = 1;
    st.StreamCompleted(false);
    Drain();
    EXPECT_EQ(Delivered(), 2);
    auto lines = host.LogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("Info T00000000 CPlayStatus L"), std::string::npos);
    EXPECT_NE(lines[0].find(" The audio stream is completed!\r"), std::string::npos);
}

TEST_F(PlayStatusTest, CompletionNeedsEveryStreamAndSomethingPlayed)
{
    struct { bool video, audio; int pictures, audioOut; bool complete; } table[] = {
        {true, false, 1, 0, false},  // a single picture is not a played video
        {true, false, 2, 0, true},
        {false, true, 0, 0, false},  // no audio ever output
        {true, true, 0, 3, true},
        {true, true, 1, 0, false},
    };
    for (const auto& row : table) {
        st.Reset(true);
        st.m_nRenderedFrames = 0;
        if (row.video)
            st.AddStream(true);
        if (row.audio)
            st.AddStream(false);
        st.m_nRenderedFrames = row.pictures;
        st.m_nAudioOutputs = row.audioOut;
        // The host keeps its events from row to row, so each row is judged by the increase over
        // this count.
        int nBefore = Delivered();
        if (row.video) {
            // Video ends first and the queue is drained at once, so an event sent too early would
            // show before the audio ends.
            st.StreamCompleted(true);
            Drain();
            if (row.audio) {
                EXPECT_EQ(Delivered(), nBefore) << "one of two streams ended";
            }
        }
        if (row.audio)
            st.StreamCompleted(false);
        Drain();
        EXPECT_EQ(Delivered() - nBefore, row.complete ? 1 : 0)
            << row.video << row.audio << " pictures " << row.pictures << " audio " << row.audioOut;
        // This holds for the rows without an event as well: the streams count as ended even when
        // too little was played to announce it.
        EXPECT_TRUE(st.IsCompleted());
    }
}

TEST_F(PlayStatusTest, ResetsFullAndPartial)
{
    st.SetUrl("http://127.0.0.1/a.mp4");
    st.m_nFormat = BV_FORMAT_HLS;
    st.m_bLive = true;
    st.AddStream(true);
    st.AddStream(false);
    st.m_nDuration = 5000;
    st.m_nVideoWidth = 640;
    st.m_nVideoHeight = 360;
    st.m_nVideoRotation = 90;
    st.m_nSampleRate = 44100;
    st.m_nChannels = 2;
    st.m_nPrevFrameTime = 40;
    st.m_nLastFrameTime = 80;
    st.m_nAudioTime = 77;
    st.m_nRenderedFrames = 9;
    st.m_nAudioOutputs = 4;
    st.m_nQueuedPictures = 12;
    st.m_nVolume = 30;
    st.m_nHeldFrames = 2;

    st.Reset(false);
    EXPECT_EQ(st.m_nFormat.load(), BV_FORMAT_HLS);
    EXPECT_EQ(st.m_nStreams.load(), 2);
    EXPECT_EQ(st.m_nDuration.load(), 5000);
    EXPECT_FALSE(st.m_bVideoComplete.load());
    EXPECT_FALSE(st.m_bAudioComplete.load());
    // The partial reset keeps the previous frame time but clears the last one, so the two must not
    // be treated as a pair.
    EXPECT_EQ(st.m_nPrevFrameTime.load(), 40);
    EXPECT_EQ(st.m_nLastFrameTime.load(), 0);
    EXPECT_EQ(st.m_nAudioTime.load(), 0);
    EXPECT_EQ(st.m_nAudioOutputs.load(), 0);
    EXPECT_EQ(st.m_nQueuedPictures.load(), 0);
    EXPECT_EQ(st.m_nRenderedFrames.load(), 9);  // the video player resets it

    st.Reset(true);
    EXPECT_EQ(st.m_nFormat.load(), BV_FORMAT_NONE);
    EXPECT_FALSE(st.m_bLive.load());
    // With no streams left there is nothing to wait for, so both end marks are true; AddStream
    // makes the status incomplete again.
    EXPECT_TRUE(st.m_bVideoComplete.load());
    EXPECT_TRUE(st.m_bAudioComplete.load());
    // As long as no counter is negative, a sum of zero shows that each of them is zero.
    EXPECT_EQ(st.m_nStreams.load() + st.m_nAudioStreams.load() + st.m_nVideoStreams.load(), 0);
    EXPECT_EQ(st.m_nDuration.load(), -1);
    EXPECT_EQ(st.m_nVideoWidth.load() + st.m_nVideoHeight.load(), 0);
    // Rotation, volume, held frames and the URL survive even a full reset, so a new playback
    // starts with the old values unless they are set again.
    EXPECT_EQ(st.m_nVideoRotation.load(), 90);
    EXPECT_EQ(st.m_nSampleRate.load() + st.m_nChannels.load(), 0);
    EXPECT_EQ(st.m_nPrevFrameTime.load(), 0);
    EXPECT_EQ(st.m_nVolume.load(), 30);
    EXPECT_EQ(st.m_nHeldFrames.load(), 2);
    EXPECT_EQ(st.GetUrl(), "http://127.0.0.1/a.mp4");
    // The test never sets these last three, so they are the defaults in force after a full reset.
    EXPECT_EQ(st.m_nPacketLimit.load(), 1000);
    EXPECT_EQ(st.m_nLiveMinimum.load(), 300000);
    EXPECT_FLOAT_EQ(st.m_fSpeed.load(), 1.0f);
}
