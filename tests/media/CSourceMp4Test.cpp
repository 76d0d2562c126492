/*
 * Plays generated MP4 files through CSourceMp4 into a recording Sink and compares the packets that
 * arrive with those ProbePackets reads from the same file. Fixtures cover the index at the front
 * or the end, fragments, HEVC, rotation, two audio tracks and subtitles. Most tests let Play or
 * FeedFrom do the feeding; the ones about block borders and damaged tables call OpenHeader,
 * SetReadPos and FillData by hand, with the header first and sample bytes after it. Seeks return a
 * byte position, and feeding must go on from there.
 */
#include <gtest/gtest.h>

#include "media/containers/CBMp4File.h"
#include "media/containers/CBMp4Trck.h"
#include "tests/media/CBMp4Bombs.h"
#include "tests/media/Mp4TestUtil.h"

using namespace mp4test;

namespace {

// Full check of one H.264 and AAC file at a given block size: announcements first, then packets,
// ends and duration. The ASSERT lines leave only this helper, so a caller that loops goes on with
// its next block size after a failure. Probe index 0 is video and index 1 is audio, the same order
// in which the sink must get the two configs.
void ExpectSameAsProbe(const std::string& file, size_t block)
{
    auto probe = ProbePackets(file);
    ASSERT_EQ(probe.size(), 2u);
    Sink sink;
    CSourceMp4 src(nullptr, &sink);
    src.SetUrl(file.c_str(), 0);
    ASSERT_EQ(Play(src, testkit::ReadFile(file), block), BV_OK);
    ASSERT_EQ(sink.configs.size(), 2u);
    EXPECT_EQ(sink.configs[0].m_nStreamType, BV_STREAM_VIDEO);
    auto* vi = static_cast<BVVideoInfo*>(sink.configs[0].m_pExtra);
    auto* ai = static_cast<BVAudioInfo*>(sink.configs[1].m_pExtra);
    EXPECT_EQ(vi->m_nCodec, BV_CODEC_H264);
    EXPECT_EQ(vi->m_nWidth, 320);
    EXPECT_EQ(vi->m_nHeight, 240);
    ASSERT_GT(vi->m_nConfigLen, 6);
    EXPECT_EQ(vi->m_pConfig[0], 1);   // avcC version
    EXPECT_EQ(ai->m_nCodec, BV_CODEC_AAC);
    EXPECT_EQ(ai->m_nSampleRate, 48000);
    EXPECT_EQ(ai->m_nChannels, 2);   // MP4 sample entries carry the template value
    ASSERT_GE(ai->m_nConfigLen, 2);
    // The first two config bytes are read as bits: 0x11 0x88 is 00010 0011 0001 000, so object
    // type 2 (AAC LC), rate index 3 (48000 Hz) and channel setup 1 (mono). That is why the config
    // says mono while the sample entry above says 2.
    EXPECT_EQ(ai->m_pConfig[0], 0x11);   // AAC LC, 48000 Hz
    EXPECT_EQ(ai->m_pConfig[1], 0x88);   // mono
    EXPECT_EQ(sink.pkts[BV_STREAM_VIDEO], probe[0]);
    EXPECT_EQ(sink.pkts[BV_STREAM_AUDIO], probe[1]);
    EXPECT_EQ(sink.ends, 2);
    // Times are in milliseconds. The slack of 100 leaves room for audio that ends on a whole AAC
    // frame, which lasts 1024 / 48000 s or about 21 ms.
    EXPECT_NEAR(src.GetDuration(), 10000, 100);
}

}  // namespace

TEST(CSourceMp4, MoovAtEndMatchesProbe)
{
    std::string f = H264Aac("mp4_moovend.mp4", "");
    ASSERT_FALSE(f.empty());
    ExpectSameAsProbe(f, 65536);
}

TEST(CSourceMp4, FaststartMatchesProbeInSeveralBlockSizes)
{
    std::string f = H264Aac("mp4_faststart.mp4", "-movflags +faststart");
    ASSERT_FALSE(f.empty());
    // The packets must not depend on how the bytes are cut. 777 is no power of two, so block
    // borders fall at odd places inside boxes and samples, while 1 << 22 hands over up to 4 MiB at
    // once.
    for (size_t block : {65536, 4096, 777, 1 << 22})
        ExpectSameAsProbe(f, block);
}

TEST(CSourceMp4, FragmentedWithAndWithoutSidxMatchesProbe)
{
    // With -g 25 and frag_keyframe a new fragment starts at least every 25 video frames, so each
    // file holds many fragments and the header alone lists no samples.
    std::string plain = H264Aac("mp4_frag25.mp4", "-g 25 -movflags frag_keyframe+empty_moov");
    std::string sidx = H264Aac("mp4_fragsidx25.mp4", "-g 25 -movflags frag_keyframe+empty_moov+default_base_moof+global_sidx");
    ASSERT_FALSE(plain.empty());
    ASSERT_FALSE(sidx.empty());
    for (const auto& f : {plain, sidx}) {
        SCOPED_TRACE(f);
        auto probe = ProbePackets(f);
        for (size_t block : {65536, 1000}) {
            Sink sink;
            CSourceMp4 src(nullptr, &sink);
            // the local path: without a header duration its fragments are read for one
            src.SetUrl(f.c_str(), 0);
            ASSERT_EQ(Play(src, testkit::ReadFile(f), block), BV_OK);
            EXPECT_TRUE(src.GetDemuxer()->IsFragmented());
            EXPECT_EQ(sink.pkts[BV_STREAM_VIDEO], probe[0]);
            EXPECT_EQ(sink.pkts[BV_STREAM_AUDIO], probe[1]);
            EXPECT_NEAR(src.GetDuration(), 10000, 100);
        }
    }
}

TEST(CSourceMp4, RefusedPacketsComeAgainWithTheNextBlock)
{
    std::string plain = H264Aac("mp4_faststart.mp4", "-movflags +faststart");
    std::string frag = H264Aac("mp4_frag25.mp4", "-g 25 -movflags frag_keyframe+empty_moov");
    for (const auto& f : {plain, frag}) {
        SCOPED_TRACE(f);
        auto probe = ProbePackets(f);
        Sink sink;
        // 50 and 51 are neighbours, so a refusal straight after another one is covered too.
        // Comparing the complete lists below shows that a refused packet is neither lost, doubled
        // nor moved out of order.
        sink.refuseAt = {1, 50, 51, 300};
        CSourceMp4 src(nullptr, &sink);
        ASSERT_EQ(Play(src, testkit::ReadFile(f), 32768), BV_OK);
        EXPECT_EQ(sink.pkts[BV_STREAM_VIDEO], probe[0]);
        EXPECT_EQ(sink.pkts[BV_STREAM_AUDIO], probe[1]);
    }
}

TEST(CSourceMp4, HevcRotationAndUnknownAudioEntry)
{
    std::string hevc = testkit::MediaFixture("mp4_hevc.mp4",
        Source(2) + " -c:v libx265 -preset ultrafast -x265-params log-level=error -tag:v hvc1 -c:a aac");
    ASSERT_FALSE(hevc.empty());
    // The muxer writes the matrix of a 90 degree counter-clockwise turn (ffprobe:
    // rotation=90); the track rotation is clockwise: 270.
    std::string rot = testkit::MediaFixture("mp4_rot90.mp4",
        "-i '" + H264Aac("mp4_faststart.mp4", "-movflags +faststart") + "' -c copy -metadata:s:v:0 rotate=90");
    ASSERT_FALSE(rot.empty());
    // An audio-only file whose sample entry is not AAC. The table below expects it to be announced
    // as AAC all the same, with video codec 0 because there is no video track.
    std::string alac = testkit::MediaFixture("mp4_alac.m4a", "-f lavfi -i sine=sample_rate=44100 -t 1 -c:a alac");
    ASSERT_FALSE(alac.empty());
    struct Case
    {
        std::string file;
        int32_t videoCodec, audioCodec, rotation;
    };
    for (const Case& c : {Case{hevc, BV_CODEC_HEVC, BV_CODEC_AAC, 0}, Case{rot, BV_CODEC_H264, BV_CODEC_AAC, 270},
                          Case{alac, 0, BV_CODEC_AAC, 0}}) {
        SCOPED_TRACE(c.file);
        Sink sink;
        CSourceMp4 src(nullptr, &sink);
        ASSERT_EQ(Play(src, testkit::ReadFile(c.file)), BV_OK);
        EXPECT_EQ(src.GetVideoInfo()->m_nCodec, c.videoCodec);
        EXPECT_EQ(src.GetAudioInfo()->m_nCodec, c.audioCodec);
        EXPECT_EQ(src.GetVideoInfo()->m_nRotation, c.rotation);
        if (c.videoCodec == BV_CODEC_HEVC) {
            // The fixed part of an hvcC record is 23 bytes long, so a longer config must also
            // carry parameter set arrays.
            ASSERT_GT(src.GetVideoInfo()->m_nConfigLen, 23);
            auto* t = src.GetDemuxer()->GetTracks()[0];
            // Start-code form: VPS, SPS, PPS each behind 00 00 00 01.
            ASSERT_GT(t->m_vecStartCodes.size(), 4u);
            EXPECT_EQ(t->m_vecStartCodes[3], 1);
            // The NAL type of HEVC sits in bits 1 to 6 of the first header byte: 0x40 >> 1 is 32,
            // the VPS. Index 4 is the first byte after the four-byte start code.
            EXPECT_EQ((t->m_vecStartCodes[4] >> 1) & 0x3F, 32);
            auto probe = ProbePackets(c.file);
            EXPECT_EQ(sink.pkts[BV_STREAM_VIDEO], probe[0]);
        }
        if (c.videoCodec == 0) {
            EXPECT_FALSE(sink.pkts[BV_STREAM_AUDIO].empty());
        }
    }
}

TEST(CSourceMp4, TwoAudioTracksAndSelection)
{
    std::string f = testkit::MediaFixture("mp4_2audio.mp4",
        Source(3) + " -f lavfi -i sine=frequency=880:sample_rate=44100:duration=3 -map 0:v -map 1:a -map 2:a "
                    "-c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -movflags +faststart");
    ASSERT_FALSE(f.empty());
    std::string bytes = testkit::ReadFile(f);
    Sink sink;
    CSourceMp4 src(nullptr, &sink);
    // No tracks are known before the open, so a selection is a state error and is not kept for
    // later, unlike a seek.
    EXPECT_EQ(src.SelectAudioTrack(1), BV_ERR_STATE);
    ASSERT_EQ(Play(src, bytes), BV_OK);
    EXPECT_EQ(src.GetAudioTrackCount(), 2);
    EXPECT_EQ(src.GetAudioInfo()->m_nSampleRate, 48000);
    size_t first = sink.pkts[BV_STREAM_AUDIO].size();
    auto probe = ProbePackets(f);
    EXPECT_EQ(sink.pkts[BV_STREAM_AUDIO], probe[1]);

    // Tracks count from 0, so 1 is the last valid index here. Choosing the track that is already
    // selected answers BV_ERR_NOTHANDLED, which differs from the BV_ERR_BADARG of an index out of
    // range.
    EXPECT_EQ(src.SelectAudioTrack(1), BV_OK);
    EXPECT_EQ(src.SelectAudioTrack(1), BV_ERR_NOTHANDLED);
    EXPECT_EQ(src.SelectAudioTrack(2), BV_ERR_BADARG);
    EXPECT_EQ(src.SelectAudioTrack(-1), BV_ERR_BADARG);
    // The next seek rebuilds the play list with the second track.
    int64_t pos = src.Seek(0);
    ASSERT_GE(pos, 0);
    Sink* s = &sink;
    // Drops the packets of the first run, as the comparison below expects the second track alone.
    s->pkts.clear();
    FeedFrom(src, bytes, pos);
    EXPECT_EQ(sink.pkts[BV_STREAM_AUDIO], probe[2]);
    // The tracks differ in rate, so their packet counts do too: 3 s at 44100 Hz make about 129 AAC
    // frames of 1024 samples, against about 141 at 48000 Hz. This guards against the first track
    // being played again.
    EXPECT_NE(sink.pkts[BV_STREAM_AUDIO].size(), first);
    EXPECT_EQ(src.GetAudioInfo()->m_nSampleRate, 48000);   // announcement stays the first track's
}

TEST(CSourceMp4, MovTextSubtitles)
{
    std::string srt = testkit::BinaryDir() + "/fixtures/i6_subs.srt";
    testkit::WriteFile(srt, "1\n00:00:00,500 --> 00:00:01,500\nHello\n\n2\n00:00:02,000 --> 00:00:02,750\nWorld two\n\n");
    std::string f = testkit::MediaFixture("mp4_subs.mp4",
        Source(3) + " -i '" + srt + "' -map 0:v -map 1:a -map 2:s -c:v libx264 -preset veryfast -c:a aac -c:s mov_text -movflags +faststart");
    ASSERT_FALSE(f.empty());
    Sink sink;
    CSourceMp4 src(nullptr, &sink);
    ASSERT_EQ(Play(src, testkit::ReadFile(f)), BV_OK);
    std::vector<std::string> texts;
    std::vector<int64_t> starts;
    auto& subs = sink.pkts[BV_STREAM_SUBTITLE];
    // Texts and subtitle packets are paired by index, so the sink has to record one packet for
    // each text. The gaps between the cues must not show up as texts of their own.
    for (size_t i = 0; i < sink.subtitles.size(); i++) {
        texts.push_back(sink.subtitles[i]);
        starts.push_back(subs[i].pts);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"Hello", "World two"}));
    EXPECT_EQ(starts, (std::vector<int64_t>{500, 2000}));
    ASSERT_EQ(sink.subtitleDur.size(), 2u);
    // Durations are end minus start of the cue: 1500 - 500 = 1000 and 2750 - 2000 = 750.
    EXPECT_EQ(sink.subtitleDur[0], 1000);
    EXPECT_EQ(sink.subtitleDur[1], 750);
}

TEST(CSourceMp4, SeekHoldsBackVideoBeforeTheKeyFrame)
{
    std::string f = H264Aac("mp4_faststart.mp4", "-movflags +faststart");
    std::string bytes = testkit::ReadFile(f);
    Sink sink;
    CSourceMp4 src(nullptr, &sink);
    EXPECT_EQ(src.Seek(4100), -1);   // before the header: kept and applied later
    ASSERT_EQ(Play(src, bytes), BV_OK);
    EXPECT_EQ(src.GetSeekTime(), 4100);

    int64_t pos = src.Seek(6300);
    ASSERT_GT(pos, 0);
    EXPECT_EQ(src.GetSeekTime(), 6300);
    // The key frame time can lie before the requested 6300, since decoding can only start at a key
    // frame. Both streams are measured against this time below, not against 6300.
    int64_t key = src.GetSeekKeyTime();
    EXPECT_LE(key, 6300);
    // Without this the front packet would still be the one from the playback before the seek.
    sink.pkts.clear();
    sink.order.clear();
    FeedFrom(src, bytes, pos);
    auto& v = sink.pkts[BV_STREAM_VIDEO];
    ASSERT_FALSE(v.empty());
    EXPECT_TRUE(v.front().key);
    EXPECT_EQ(v.front().pts, key);
    for (const auto& a : sink.pkts[BV_STREAM_AUDIO])
        EXPECT_GE(a.pts, key);
    // Seek to 0 restarts from the first sample, without skipping.
    EXPECT_EQ(src.Seek(0), src.GetBytePos(0));
    EXPECT_EQ(src.GetSeekKeyTime(), 0);
}

TEST(CSourceMp4, WholeFileInMemoryDeliversEveryAudioSample)
{
    std::string f = testkit::MediaFixture("mp4_audio.m4a", "-f lavfi -i sine=sample_rate=44100 -t 2 -c:a aac");
    std::string bytes = testkit::ReadFile(f);
    Sink sink;
    CSourceMp4 src(nullptr, &sink);
    int64_t out = 0;
    // The open gets the complete file, yet sample bytes still have to be fed: the block below
    // starts at the first sample and runs to the end of the file.
    ASSERT_EQ(src.OpenHeader((const uint8_t*)bytes.data(), (int32_t)bytes.size(), &out), BV_OK);
    int64_t start = src.GetBytePos(0);
    src.SetReadPos(start);
    BVDownData d{};
    d.pData = (uint8_t*)bytes.data() + start;
    d.nSize = (int32_t)(bytes.size() - start);
    d.nPos = start;
    src.FillData(&d);
    // Audio is the only stream of this file, so it has probe index 0.
    auto probe = ProbePackets(f);
    EXPECT_EQ(sink.pkts[BV_STREAM_AUDIO], probe[0]);
    EXPECT_EQ(src.GetAudioInfo()->m_nSampleRate, 44100);
    EXPECT_GE(src.GetAudioInfo()->m_nConfigLen, 2);
}

TEST(CSourceMp4, StateErrorsBeforeOpen)
{
    Sink sink;
    CSourceMp4 src(nullptr, &sink);
    BVDownData d{};
    uint8_t byte = 0;
    d.pData = &byte;
    d.nSize = 1;
    EXPECT_EQ(src.FillData(&d), BV_ERR_STATE);
    EXPECT_EQ(src.SetReadPos(10), -1);
    EXPECT_EQ(src.GetBytePos(10), 0);
    EXPECT_EQ(src.SaveIndex(nullptr), BV_ERR_NOTHANDLED);
    // A well-formed box header of size 0x10 with type "junk", so the refusal is about the content
    // and not a short read. The length 20 is passed by hand because the leading zero bytes would
    // end a C string at once; it leaves out the closing zero.
    const char notMp4[] = "\0\0\0\x10junkjunkjunkjunk";
    EXPECT_EQ(src.OpenHeader((const uint8_t*)notMp4, 20, nullptr), BV_ERR_FAILED);
}

TEST(CSourceMp4, LastBlockOnTheFinishedRecordIsDelivered)
{
    std::string f = H264Aac("mp4_faststart.mp4", "-movflags +faststart");
    std::string bytes = testkit::ReadFile(f);
    auto probe = ProbePackets(f);
    Sink sink;
    CSourceMp4 src(nullptr, &sink);
    int64_t out = 0;
    // Needs the index at the front and inside the first 65536 bytes, hence the faststart fixture.
    ASSERT_EQ(src.OpenHeader((const uint8_t*)bytes.data(), 65536, &out), BV_OK);
    int64_t pos = src.GetBytePos(0);
    src.SetReadPos(pos);
    // Splits the sample data in two blocks, the second being exactly the last 1000 bytes. Only
    // that one carries BV_FLAG_FINISHED, and it must yield its packets as well as both stream
    // ends.
    const int64_t last = (int64_t)bytes.size() - 1000;
    BVDownData d{};
    d.pData = (uint8_t*)bytes.data() + pos;
    d.nSize = (int32_t)(last - pos);
    d.nPos = pos;
    src.FillData(&d);
    d.pData = (uint8_t*)bytes.data() + last;
    d.nSize = 1000;
    d.nPos = last;
    d.nFlags = BV_FLAG_FINISHED;
    EXPECT_EQ(src.FillData(&d), BV_OK);
    EXPECT_EQ(sink.pkts[BV_STREAM_VIDEO], probe[0]);
    EXPECT_EQ(sink.pkts[BV_STREAM_AUDIO], probe[1]);
    EXPECT_EQ(sink.ends, 2);
}

// A local file whose tables claim more samples than its bytes can hold is
// refused: the open fails (no other demuxer is tried on it) or, for a
// fragment that comes after the open, its block is answered with the data
// error; nothing reaches the sink.
TEST(CSourceMp4, SampleCountBombsFailWithoutPackets)
{
    testkit::TempDir dir;
    for (const auto& c : mp4bomb::Cases()) {
        SCOPED_TRACE(c.name);
        std::string healthy = dir.File("healthy.mp4"), bomb = dir.File("bomb.mp4");
        testkit::WriteFile(healthy, c.healthy);
        testkit::WriteFile(bomb, c.bomb);
        {
            // The healthy twin has to play first, which shows that the bomb is refused for its
            // sample claims and not for the general shape of the file.
            Sink sink;
            CSourceMp4 src(nullptr, &sink);
            src.SetUrl(healthy.c_str(), 0);
            ASSERT_EQ(Play(src, c.healthy), BV_OK);
            EXPECT_GE(sink.pkts[BV_STREAM_VIDEO].size(), 25u);
        }
        Sink sink;
        CSourceMp4 src(nullptr, &sink);
        src.SetUrl(("file://" + bomb).c_str(), 0);
        int64_t pos = 0;
        if (!c.fragmented) {
            EXPECT_EQ(src.OpenHeader((const uint8_t*)c.bomb.data(), (int32_t)c.bomb.size(), &pos), BV_ERR_FAILED);
        } else {
            // The open sees only the header; the fragment comes with the next block.
            size_t head = mp4bomb::HeaderEnd(c.bomb);
            ASSERT_EQ(src.OpenHeader((const uint8_t*)c.bomb.data(), (int32_t)head, &pos), BV_OK);
            BVDownData d{};
            d.pData = (uint8_t*)c.bomb.data() + head;
            d.nSize = (int32_t)(c.bomb.size() - head);
            d.nPos = (int64_t)head;
            d.nTotal = (int64_t)c.bomb.size();
            EXPECT_EQ(src.FillData(&d), BV_ERR_DATA);
        }
        // Holds for both ways of failing, at the open and at the later fragment.
        EXPECT_TRUE(src.GetDemuxer()->IsDamaged());
        EXPECT_TRUE(sink.pkts.empty());
    }
}
