// FFmpeg video decoder: codecs, thread rule, minimum pts, Annex-B splitting,
// still pictures and bad input.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/CVideoDecFFMpeg.h"
#include "foundation/CBaseInst.h"
#include "tests/engine/VideoTestKit.h"
#include "tests/kit/TestKit.h"

namespace {

// Feeds real clips and hand-made byte sequences to the FFmpeg decoder and checks what comes out.
// The clip tests demux a file into packets, open a decoder from the clip's stream information and
// run both through DecodeAll, which alternates sending and receiving until the decoder is drained.
// Each picture of a counter clip carries its own number, so picture order and time are checked
// apart from each other. The fixture routes the instance's log messages into a catcher that tests
// search for text. Splitting, still pictures and the FFmpeg log are tested on decoders built
// without an instance.
struct LogCatcher
{
    std::mutex mtx;
    std::vector<std::string> lines;

    // The text is copied into the list while the callback runs, so nothing depends on how long the
    // pointer stays valid. The lock lets another thread log while a test is searching.
    static int32_t OnEvent(void* user, uint32_t id, int32_t, int64_t, void* ptr)
    {
        auto* self = static_cast<LogCatcher*>(user);
        if (id == BV_MSG_LOGLINE && ptr != nullptr) {
            std::lock_guard<std::mutex> lock(self->mtx);
            self->lines.emplace_back(static_cast<const char*>(ptr));
        }
        return 0;
    }
    // Matches any part of a line, so a test can leave out the pieces that vary, such as a source
    // line number.
    bool Has(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mtx);
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }
};

// What is kept of a picture once its frame has been released: plain values, no pointer into
// decoder memory.
struct Decoded
{
    int64_t pts;
    int frame;
    int width;
};

// Feeds every packet of the clip and drains the decoder.
std::vector<Decoded> DecodeAll(CVideoDecFFMpeg& dec, videokit::Clip& clip, int64_t minPts = 0,
                               std::vector<int64_t>* dropped = nullptr)
{
    // Pictures are listed in the order in which the decoder hands them out, which the tests
    // compare with display order.
    std::vector<Decoded> out;
    // Takes pictures until the decoder returns a code other than success and hands that code back,
    // so the caller can tell a pause from the end of the stream.
    auto take = [&]() {
        for (;;) {
            BVFrame f;
            int32_t r = dec.ReceiveFrame(&f, minPts);
            // With a minimum pts, BV_ERR_AGAIN stands for a picture that was dropped, and the
            // frame still holds its pts. The loop then asks again at once and ends only on another
            // code. Without a list the same code simply ends the loop.
            if (r == BV_ERR_AGAIN && dropped != nullptr) {
                dropped->push_back(f.m_llPts);
                continue;
            }
            if (r != BV_OK)
                return r;
            // The number is read from the picture itself, so this has to happen before
            // ReleaseFrame gives the picture back.
            out.push_back({f.m_llPts, videokit::FrameNumber(&f), f.m_nWidth});
            EXPECT_EQ(dec.ReleaseFrame(&f), BV_OK);
        }
    };
    for (auto& p : clip.packets) {
        BVPacket pkt = videokit::ToPacket(p);
        // BV_ERR_AGAIN here means that the packet was not accepted. Taking pictures makes room,
        // then the same packet is offered again; moving on instead would lose it.
        while (dec.SendPacket(&pkt) == BV_ERR_AGAIN)
            take();
        take();
    }
    // A null packet marks the end of the stream. Pictures the decoder still holds back, for
    // example for reordering, come out now, and the last answer must be BV_ERR_EOS.
    dec.SendPacket(nullptr);
    EXPECT_EQ(take(), BV_ERR_EOS);
    return out;
}

// Describes a stream by codec and size alone, for tests that open a decoder without a demuxed
// clip.
BVVideoInfo Info(int32_t codec, int32_t width = 320, int32_t height = 240)
{
    BVVideoInfo info;
    info.m_nCodec = codec;
    info.m_nWidth = width;
    info.m_nHeight = height;
    return info;
}

}  // namespace

class VideoDecFFMpeg : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_inst.SetCallback(&LogCatcher::OnEvent, &m_log);
    }
    // Members are destroyed in reverse order, so m_log goes before m_inst. Removing the callback
    // first keeps the instance from logging into a destroyed catcher.
    void TearDown() override { m_inst.SetCallback(nullptr, nullptr); }

    // Declared before the instance, so the temporary home exists before the instance is built and
    // outlives it.
    testkit::TempHome m_home;
    CBaseInst m_inst;
    LogCatcher m_log;
};

// One codec to test: name goes into both the clip's file name and the test name, so it may hold
// only letters, digits and underscores. encoder is the option string for making the clip, and
// codec is the id the demuxer must report.
struct CodecCase
{
    const char* name;
    const char* encoder;
    int32_t codec;
};

class VideoDecCodecs : public VideoDecFFMpeg, public ::testing::WithParamInterface<CodecCase>
{
};

// Runs once per codec. The clip holds 50 pictures spaced 40 apart, so picture 7 must come out
// eighth, show the number 7 and carry pts 280.
TEST_P(VideoDecCodecs, DecodesEveryFrameInOrder)
{
    const CodecCase& c = GetParam();
    std::string path = videokit::CounterClip(std::string("counter_") + c.name + ".mp4", c.encoder);
    ASSERT_FALSE(path.empty());
    videokit::Clip clip = videokit::Demux(path);
    // Checked before decoding, so a clip made with the wrong encoder stops the test here and is
    // not mistaken for a decoder error.
    ASSERT_EQ(clip.info.m_nCodec, c.codec);

    CVideoDecFFMpeg dec(&m_inst);
    ASSERT_EQ(dec.Open(&clip.info, 0), BV_OK);
    EXPECT_TRUE(m_log.Has("The video decoder is soft. codec: " + std::to_string(c.codec)));
    std::vector<Decoded> frames = DecodeAll(dec, clip);
    ASSERT_EQ(frames.size(), 50u);
    // The H.264 clip uses two B-frames, so its packets arrive in another order than the pictures
    // are shown. Comparing the index with both the drawn number and the pts shows that the order
    // was restored and that the times stayed with their pictures.
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].frame, int(i)) << c.name << " frame " << i;
        EXPECT_EQ(frames[i].pts, int64_t(i) * 40) << c.name;
        EXPECT_EQ(frames[i].width, 320);
    }
    // The instance counts the frames handed out and not yet released. Anything but 0 here means a
    // picture was leaked on the way.
    EXPECT_EQ(m_inst.GetPlayStatus()->m_nHeldFrames.load(), 0);
}

// The lambda names each test after its codec, which gives names such as
// Codecs/VideoDecCodecs.DecodesEveryFrameInOrder/h264.
INSTANTIATE_TEST_SUITE_P(
    Codecs, VideoDecCodecs,
    ::testing::Values(CodecCase{"h264", "-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 -bf 2", BV_CODEC_H264},
                      CodecCase{"hevc", "-c:v libx265 -preset ultrafast -x265-params log-level=error -tag:v hvc1",
                                BV_CODEC_HEVC},
                      CodecCase{"av1", "-c:v libsvtav1 -preset 12 -crf 10", BV_CODEC_AV1},
                      CodecCase{"mpeg4", "-c:v mpeg4 -q:v 2", BV_CODEC_MPEG4}),
    [](const ::testing::TestParamInfo<CodecCase>& info) { return std::string(info.param.name); });

// AVI keeps decode times only: pictures behind B-frames still come out with
// their display times; without B-frames a packet that gives no picture (an
// access unit delimiter alone) shifts no later time.
TEST_F(VideoDecFFMpeg, DecodeTimesOnlyStillGiveDisplayTimes)
{
    for (int bframes : {2, 0}) {
        SCOPED_TRACE(bframes);
        std::string path = videokit::CounterClip("counter_h264_bf" + std::to_string(bframes) + ".avi",
                                                 "-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 -bf " +
                                                     std::to_string(bframes));
        ASSERT_FALSE(path.empty());
        videokit::Clip clip = videokit::Demux(path);
        ASSERT_EQ(clip.info.m_nCodec, BV_CODEC_H264);
        // The extra packet is a start code followed by NAL type 9, an access unit delimiter,
        // placed before packet 10 with the same pts. It yields no picture, so there must still be
        // 50 pictures, with picture 10 at 400 and picture 11 at 440.
        if (bframes == 0) {
            videokit::Packet aud;
            aud.data = {0, 0, 0, 1, 9, 0x10};
            aud.pts = clip.packets.at(10).pts;
            clip.packets.insert(clip.packets.begin() + 10, aud);
        }
        CVideoDecFFMpeg dec(&m_inst);
        ASSERT_EQ(dec.Open(&clip.info, 0), BV_OK);
        std::vector<Decoded> frames = DecodeAll(dec, clip);
        ASSERT_EQ(frames.size(), 50u);
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].frame, int(i)) << "frame " << i;
            EXPECT_EQ(frames[i].pts, int64_t(i) * 40) << "frame " << i;
        }
    }
}

// Opening needs neither a packet nor configuration bytes. The lookup by name succeeds only if the
// linked FFmpeg was built with libdav1d.
TEST_F(VideoDecFFMpeg, Av1GoesThroughDav1d)
{
    BVVideoInfo info = Info(BV_CODEC_AV1);
    CVideoDecFFMpeg dec(&m_inst);
    ASSERT_EQ(dec.Open(&info, 1), BV_OK);
    EXPECT_NE(avcodec_find_decoder_by_name("libdav1d"), nullptr);
}

// A request of 0 lets the width decide: 1279 gives one thread, 1280 and above give three. A
// positive request is taken as it is, even for a wide picture, and -1 at width 640 gives one.
TEST_F(VideoDecFFMpeg, ThreadCountFollowsWidth)
{
    struct Case
    {
        int32_t threads, width, expect;
    } cases[] = {{0, 1279, 1}, {0, 1280, 3}, {0, 1920, 3}, {-1, 640, 1}, {2, 640, 2}, {1, 1920, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(CVideoDecFFMpeg::ThreadCount(c.threads, c.width), c.expect) << c.threads << " " << c.width;

    // The same boundary seen through Open: the opened decoder must report the count that the
    // static rule gives for its width.
    for (const Case& c : {Case{0, 1279, 1}, Case{0, 1280, 3}}) {
        BVVideoInfo info = Info(BV_CODEC_H264, c.width, 720);
        CVideoDecFFMpeg dec(&m_inst);
        ASSERT_EQ(dec.Open(&info, c.threads), BV_OK);
        EXPECT_EQ(dec.GetThreadCount(), c.expect) << c.width;
    }
}

// Until an Open has succeeded, sending, receiving and flushing all answer BV_ERR_STATE, while Open
// itself rejects a null description as a bad argument.
TEST_F(VideoDecFFMpeg, UnknownCodecAndCallsBeforeOpen)
{
    CVideoDecFFMpeg dec(&m_inst);
    BVFrame f;
    BVPacket pkt;
    EXPECT_EQ(dec.SendPacket(&pkt), BV_ERR_STATE);
    EXPECT_EQ(dec.ReceiveFrame(&f, 0), BV_ERR_STATE);
    EXPECT_EQ(dec.Flush(), BV_ERR_STATE);
    EXPECT_EQ(dec.Open(nullptr, 0), BV_ERR_BADARG);

    BVVideoInfo info;
    // No decoder is found for this id, so Open fails and leaves a warning in the log.
    info.m_nCodec = 5;
    EXPECT_EQ(dec.Open(&info, 0), BV_ERR_FAILED);
    EXPECT_TRUE(m_log.Has("Warn T00000000 CVideoDecFFMpeg L"));
    EXPECT_TRUE(m_log.Has("It can't find the codec!"));
    // A failed Open leaves the decoder closed, so the answer is the same as before any Open.
    EXPECT_EQ(dec.SendPacket(&pkt), BV_ERR_STATE);

    // FFmpeg stream parameters without a stream
    info.m_nCodec = BV_CODEC_FFMPEG;
    EXPECT_EQ(dec.Open(&info, 0), BV_ERR_FAILED);
}

// Flush on a freshly opened decoder is a state error. One accepted packet is enough to allow it,
// even if that packet gives no picture.
TEST_F(VideoDecFFMpeg, FlushNeedsAPacketFirst)
{
    BVVideoInfo info = Info(BV_CODEC_H264);
    CVideoDecFFMpeg dec(&m_inst);
    ASSERT_EQ(dec.Open(&info, 0), BV_OK);
    EXPECT_EQ(dec.Flush(), BV_ERR_STATE);
    uint8_t junk[8] = {0, 0, 0, 1, 0x09, 0xf0, 0, 0};
    BVPacket pkt;
    pkt.m_pData = junk;
    pkt.m_nLength = sizeof(junk);
    EXPECT_EQ(dec.SendPacket(&pkt), BV_OK);
    EXPECT_EQ(dec.Flush(), BV_OK);
}

// With a minimum of 400 and a spacing of 40, pictures 0 to 9 (pts 0 to 360) are dropped and 10 to
// 49 remain. A picture exactly at the minimum is kept.
TEST_F(VideoDecFFMpeg, FramesBelowTheMinimumPtsAreDroppedWithTheirPts)
{
    std::string path = videokit::CounterClip("counter_h264.mp4",
                                             "-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 -bf 2");
    videokit::Clip clip = videokit::Demux(path);
    ASSERT_TRUE(clip.Ok());
    CVideoDecFFMpeg dec(&m_inst);
    ASSERT_EQ(dec.Open(&clip.info, 0), BV_OK);
    std::vector<int64_t> dropped;
    std::vector<Decoded> frames = DecodeAll(dec, clip, 400, &dropped);
    ASSERT_EQ(frames.size(), 40u);
    EXPECT_EQ(frames.front().pts, 400);
    EXPECT_EQ(frames.front().frame, 10);
    ASSERT_EQ(dropped.size(), 10u);
    // Dropped pictures are reported one by one in display order, each with its own pts.
    for (size_t i = 0; i < dropped.size(); ++i)
        EXPECT_EQ(dropped[i], int64_t(i) * 40);
    // Dropped pictures are never passed to ReleaseFrame by the test, so they must not count as
    // held either.
    EXPECT_EQ(m_inst.GetPlayStatus()->m_nHeldFrames.load(), 0);
}

// Neither an invalid configuration nor undecodable data stops the caller: Open and each SendPacket
// still report success, and the trouble shows only as missing pictures.
TEST_F(VideoDecFFMpeg, GarbageDataIsTakenAndYieldsNoFrame)
{
    BVVideoInfo info = Info(BV_CODEC_HEVC);
    uint8_t badConfig[] = {0x01, 0x02, 0x03};
    info.m_pConfig = badConfig;
    info.m_nConfigLen = sizeof(badConfig);
    CVideoDecFFMpeg dec(&m_inst);
    ASSERT_EQ(dec.Open(&info, 0), BV_OK);
    std::vector<uint8_t> junk(4096);
    // A fixed formula, so each run feeds the same bytes: 7, 138, 13 and so on, modulo 256.
    for (size_t i = 0; i < junk.size(); ++i)
        junk[i] = uint8_t(i * 131 + 7);
    // Puts a start code in front, so that the noise reads as the content of a unit.
    junk[0] = 0, junk[1] = 0, junk[2] = 0, junk[3] = 1;
    BVPacket pkt;
    pkt.m_pData = junk.data();
    pkt.m_nLength = int32_t(junk.size());
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(dec.SendPacket(&pkt), BV_OK);
    BVFrame f;
    EXPECT_NE(dec.ReceiveFrame(&f, 0), BV_OK);
    // Even after nothing but garbage the drain must end with BV_ERR_EOS, and the frame must not be
    // left pointing at a picture.
    dec.SendPacket(nullptr);
    EXPECT_EQ(dec.ReceiveFrame(&f, 0), BV_ERR_EOS);
    EXPECT_EQ(f.m_pDecFrame, nullptr);
}

TEST(VideoDecFFMpegLog, KeepsTheLastWarningFromAnyThread)
{
    CVideoDecFFMpeg dec(nullptr);   // installs the log callback
    EXPECT_EQ(av_log_get_level(), AV_LOG_WARNING);
    av_log(nullptr, AV_LOG_WARNING, "first warning %d\n", 1);
    EXPECT_EQ(CVideoDecFFMpeg::LastLogMessage(), "first warning 1");
    // Info messages rank below the warning level set by the constructor, so this one must not
    // replace the kept warning. The kept text also has no trailing newline.
    av_log(nullptr, AV_LOG_INFO, "chatter\n");
    EXPECT_EQ(CVideoDecFFMpeg::LastLogMessage(), "first warning 1");
    // decoder threads log at the same time: every kept line is whole
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                av_log(nullptr, AV_LOG_ERROR, "thread %d line %d\n", t, i);
        });
    for (auto& th : threads)
        th.join();
    std::string last = CVideoDecFFMpeg::LastLogMessage();
    EXPECT_NE(last.find(" line 199"), std::string::npos) << last;
    EXPECT_EQ(last.find('\n'), std::string::npos);
}

TEST(VideoDecBase, SplitAnnexBStampsEachUnit)
{
    CVideoDecFFMpeg dec(nullptr);
    BVVideoInfo info = Info(BV_CODEC_H264, 16, 16);
    ASSERT_EQ(dec.Open(&info, 1), BV_OK);
    // Two four-byte start codes and one three-byte code. The leading zero of a four-byte code must
    // not be added to the unit before it, or the first length would be 5 instead of 4.
    std::vector<uint8_t> data = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1e, 0, 0, 0, 1, 0x68, 0xce,
                                 0x38, 0x80, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};
    BVPacket pkt;
    pkt.m_pData = data.data();
    pkt.m_nLength = int32_t(data.size());
    pkt.m_llPts = 1234;
    std::vector<BVNalUnit> units = dec.SplitAnnexB(&pkt);
    ASSERT_EQ(units.size(), 3u);
    // The H.264 type is the low five bits of the first byte: 0x67 gives 7, 0x68 gives 8 and 0x65
    // gives 5.
    int types[] = {7, 8, 5};
    int lengths[] = {4, 4, 4};
    for (size_t i = 0; i < units.size(); ++i) {
        EXPECT_EQ(units[i].m_nType, types[i]);
        EXPECT_EQ(units[i].m_nLength, lengths[i]);
        EXPECT_EQ(units[i].m_llPts, 1234);
        // Each buffer starts with its payload length as a 32-bit number in the machine's byte
        // order. m_nLength does not count these four bytes.
        int32_t stored = 0;
        std::memcpy(&stored, units[i].m_pBuffer, 4);
        EXPECT_EQ(stored, units[i].m_nLength);
        // The caller owns the buffers and must free each one with delete[].
        delete[] units[i].m_pBuffer;
    }

    // HEVC types come from bits 1..6 of the first byte
    CVideoDecFFMpeg hevc(nullptr);
    info.m_nCodec = BV_CODEC_HEVC;
    ASSERT_EQ(hevc.Open(&info, 1), BV_OK);
    std::vector<uint8_t> h = {0, 0, 0, 1, 0x40, 0x01, 0x0c, 0, 0, 1, 0x26, 0x01, 0xaf};
    pkt.m_pData = h.data();
    pkt.m_nLength = int32_t(h.size());
    units = hevc.SplitAnnexB(&pkt);
    ASSERT_EQ(units.size(), 2u);
    // Shifting the first byte right by one and keeping six bits gives the type: 0x40 becomes 32
    // and 0x26 becomes 19.
    EXPECT_EQ(units[0].m_nType, 32);
    EXPECT_EQ(units[1].m_nType, 19);
    for (auto& u : units)
        delete[] u.m_pBuffer;
}

TEST(VideoDecBase, SplitAnnexBBadInput)
{
    // The decoder is not opened here: splitting works without a codec.
    CVideoDecFFMpeg dec(nullptr);
    struct Case
    {
        std::vector<uint8_t> data;
        size_t units;
    } cases[] = {
        {{}, 0},
        {{0, 0, 0, 1}, 0},                       // too short
        {{0, 0, 0, 1, 0, 0, 0, 1}, 0},           // two start codes, no payload
        {{0x65, 0x11, 0x22, 0x33, 0x44}, 1},     // no start code: one unit as it stands
        {{0, 0, 1, 0x65, 0x11, 0, 0}, 1},        // a start code cut at the end stays payload
        {{0, 0, 1, 0x65, 0x11, 0, 0, 1}, 1},     // a start code at the very end closes the unit
    };
    for (auto& c : cases) {
        BVPacket pkt;
        // An empty vector may return any pointer from data(), so the empty case passes a null
        // pointer explicitly.
        pkt.m_pData = c.data.empty() ? nullptr : c.data.data();
        pkt.m_nLength = int32_t(c.data.size());
        std::vector<BVNalUnit> units = dec.SplitAnnexB(&pkt);
        EXPECT_EQ(units.size(), c.units) << c.data.size();
        for (auto& u : units) {
            // Start codes in a row must give no unit at all, never one of length zero.
            EXPECT_GT(u.m_nLength, 0);
            delete[] u.m_pBuffer;
        }
    }
    EXPECT_TRUE(dec.SplitAnnexB(nullptr).empty());
}

// DecodePicture takes a whole image file and an FFmpeg codec id and needs no Open. Its answer is a
// frame, or null on any failure.
TEST(VideoDecFFMpegPicture, DecodesStillPicturesAndRefusesGarbage)
{
    std::string jpg = testkit::MediaFixture("still.jpg", "-f lavfi -i testsrc2=size=200x120 -frames:v 1");
    std::string png = testkit::MediaFixture("still.png", "-f lavfi -i testsrc2=size=64x48 -frames:v 1");
    ASSERT_FALSE(jpg.empty());
    ASSERT_FALSE(png.empty());
    CVideoDecFFMpeg dec(nullptr);
    struct Case
    {
        std::string path;
        AVCodecID id;
        int w, h;
    } cases[] = {{jpg, AV_CODEC_ID_MJPEG, 200, 120}, {png, AV_CODEC_ID_PNG, 64, 48}};
    for (auto& c : cases) {
        std::string bytes = testkit::ReadFile(c.path);
        AVFrame* f = dec.DecodePicture(reinterpret_cast<const uint8_t*>(bytes.data()), int32_t(bytes.size()), c.id);
        ASSERT_NE(f, nullptr) << c.path;
        EXPECT_EQ(f->width, c.w);
        EXPECT_EQ(f->height, c.h);
        // The returned frame belongs to the caller.
        av_frame_free(&f);
        // the wrong decoder yields nothing
        EXPECT_EQ(dec.DecodePicture(reinterpret_cast<const uint8_t*>(bytes.data()), int32_t(bytes.size()),
                                    c.id == AV_CODEC_ID_PNG ? AV_CODEC_ID_MJPEG : AV_CODEC_ID_PNG),
                  nullptr);
    }
    // Starts with the JPEG start-of-image marker, but no valid segment follows.
    const uint8_t junk[] = {0xff, 0xd8, 0x00, 0x11, 0x22};
    EXPECT_EQ(dec.DecodePicture(junk, sizeof(junk), AV_CODEC_ID_MJPEG), nullptr);
    // A null pointer is refused even though the length says there is data, and so is an id that no
    // codec has.
    EXPECT_EQ(dec.DecodePicture(nullptr, 10, AV_CODEC_ID_MJPEG), nullptr);
    EXPECT_EQ(dec.DecodePicture(junk, sizeof(junk), 0x7fffff), nullptr);
}
