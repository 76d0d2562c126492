// FFmpeg audio decoder and resampler on real AAC made by the ffmpeg CLI,
// the codec map, bad configurations and bad packets.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <random>

#include "engine/audio/CAudioDecFFMpeg.h"
#include "engine/audio/CFFMpegResample.h"
#include "foundation/CBaseInst.h"
#include "tests/engine/AudioClip.h"
#include "tests/kit/TestKit.h"

namespace {

// Checks the decoder and the resampler against FFmpeg's own structures, using a generated
// five-second 1 kHz AAC clip. Decoder tests open from a format record or an FFmpeg stream, send
// packets, and take frames until none is left, freeing each one themselves. Failed opens must
// leave a decoder that refuses packets and frames. The resampler test follows one object through a
// chain of calls in which each expected build count depends on the calls before it.
std::string AacClip()
{
    return testkit::MediaFixture("tone1k_5s.m4a",
                                 "-f lavfi -i sine=frequency=1000:sample_rate=44100 -t 5 -ac 2 -c:a aac -b:a 128k");
}

using testclip::Info;

// The packet borrows the bytes of d, which must stay alive while the packet is in use.
BVPacket Data(testclip::Packet& d)
{
    BVPacket p;
    p.m_pData = d.data.data();
    p.m_nLength = (int32_t)d.data.size();
    p.m_llPts = d.pts;
    p.m_uFlags = BV_PKT_KEY;
    return p;
}

// Returns a silent frame that the caller must free with av_frame_free.
AVFrame* MakeFrame(int rate, const AVChannelLayout& layout, AVSampleFormat fmt, int samples)
{
    AVFrame* f = av_frame_alloc();
    f->sample_rate = rate;
    av_channel_layout_copy(&f->ch_layout, &layout);
    f->format = fmt;
    f->nb_samples = samples;
    // Format, layout and sample count must be set before this call, because it sizes the buffers
    // from them.
    av_frame_get_buffer(f, 32);
    av_samples_set_silence(f->extended_data, 0, samples, layout.nb_channels, fmt);
    return f;
}

}  // namespace

TEST(AudioDecFFMpegTest, CodecMap)
{
    // An unknown number such as 999, and even a video codec, falls back to AAC.
    const struct {
        int own;
        AVCodecID id;
    } cases[] = {
        {BV_CODEC_AAC, AV_CODEC_ID_AAC},   {999, AV_CODEC_ID_AAC},          {BV_CODEC_H264, AV_CODEC_ID_AAC},
        {BV_CODEC_MP3, AV_CODEC_ID_MP3},   {BV_CODEC_AC3, AV_CODEC_ID_AC3}, {BV_CODEC_EAC3, AV_CODEC_ID_EAC3},
        {BV_CODEC_FLAC, AV_CODEC_ID_FLAC}, {BV_CODEC_OPUS, AV_CODEC_ID_OPUS}, {BV_CODEC_DTS, AV_CODEC_ID_DTS},
    };
    for (const auto& c : cases) {
        CAudioDecFFMpeg dec(nullptr);
        BVAudioInfo info = Info(c.own);
        // The result is not checked, because the test looks only at the context that Open leaves
        // behind.
        dec.Open(&info);
        ASSERT_NE(dec.GetCodecContext(), nullptr) << c.own;
        EXPECT_EQ(dec.GetCodecContext()->codec_id, c.id) << c.own;
        // The stored record keeps the caller's codec number even where the decoder fell back to
        // AAC.
        EXPECT_EQ(dec.GetStreamInfo()->m_nCodec, c.own);
    }
}

TEST(AudioDecFFMpegTest, BadConfigurationsFailCleanly)
{
    uint8_t asc[2] = {0x12, 0x10};
    struct {
        const char* what;
        BVAudioInfo info;
    } cases[] = {
        {"rate 0", Info(BV_CODEC_AAC, 0, 2)},
        {"channels 0", Info(BV_CODEC_AAC, 44100, 0)},
        {"negative length", Info(BV_CODEC_AAC)},
        {"length beyond the limit", Info(BV_CODEC_AAC)},
        {"length without bytes", Info(BV_CODEC_AAC)},
    };
    // Each of the last three cases spoils one part of a valid format: a negative length, one byte
    // over the limit, and a length of 2 with no pointer set.
    cases[2].info.m_nConfigLen = -1;
    cases[2].info.m_pConfig = asc;
    cases[3].info.m_nConfigLen = CAudioDecBase::kMaxConfigLen + 1;
    cases[3].info.m_pConfig = asc;
    cases[4].info.m_nConfigLen = 2;
    for (auto& c : cases) {
        CAudioDecFFMpeg dec(nullptr);
        // After the refused Open, both calls must report a wrong state and not an argument or
        // decoding error.
        EXPECT_EQ(dec.Open(&c.info), BV_ERR_BADARG) << c.what;
        BVPacket p;
        EXPECT_EQ(dec.SendPacket(&p), BV_ERR_STATE) << c.what;
        BVAudioFrame f;
        EXPECT_EQ(dec.ReceiveFrame(&f), BV_ERR_STATE) << c.what;
    }
    CAudioDecFFMpeg dec(nullptr);
    EXPECT_EQ(dec.Open(nullptr), BV_ERR_BADARG);
    EXPECT_EQ(dec.Flush(), BV_ERR_STATE);
    // an FFmpeg-stream record without its stream
    BVAudioInfo ff = Info(BV_CODEC_FFMPEG);
    // This is a failure and not a bad argument, unlike the cases above.
    EXPECT_EQ(dec.Open(&ff), BV_ERR_FAILED);
    BVPacket p;
    EXPECT_EQ(dec.SendPacket(&p), BV_ERR_STATE);
}

TEST(AudioDecFFMpegTest, DecodesRealAacAndSurvivesGarbage)
{
    testclip::Clip clip;
    ASSERT_TRUE(testclip::Load(AacClip(), clip));
    CBaseInst inst;
    CAudioDecFFMpeg dec(&inst);
    ASSERT_EQ(dec.Open(&clip.info), 0);
    EXPECT_EQ(dec.GetCodecContext()->codec_id, AV_CODEC_ID_AAC);

    // random bytes first: the errors are swallowed
    std::mt19937 gen(7);
    // The fixed seed makes the junk the same in every run.
    std::vector<uint8_t> junk(300);
    for (int i = 0; i < 20; ++i) {
        for (auto& b : junk)
            b = (uint8_t)gen();
        BVPacket p;
        p.m_pData = junk.data();
        p.m_nLength = (int32_t)junk.size();
        p.m_llPts = i;
        EXPECT_EQ(dec.SendPacket(&p), 0);
        BVAudioFrame f;
        // Garbage may still yield a frame, so the loop takes and frees whatever comes out.
        while (dec.ReceiveFrame(&f) == 0)
            av_frame_free(&f.m_pFrame);
    }
    // Flushing drops what the junk left in the decoder. The counter is zeroed so that it can be
    // compared with the frames of the real clip alone.
    dec.Flush();
    inst.GetPlayStatus()->m_nDecodedAudio = 0;

    int frames = 0;
    int64_t lastTime = INT64_MIN;  // the encoder delay starts below 0
    for (auto& d : clip.packets) {
        BVPacket p = Data(d);
        ASSERT_EQ(dec.SendPacket(&p), 0);
        BVAudioFrame f;
        // One packet may give no frame or several, so frames are taken until the decoder has none
        // ready.
        while (dec.ReceiveFrame(&f) == 0) {
            ++frames;
            ASSERT_NE(f.m_pFrame, nullptr);
            EXPECT_EQ(f.m_pFrame->sample_rate, 44100);
            EXPECT_EQ(f.m_nFormat, f.m_pFrame->format);
            EXPECT_EQ(f.m_pData[0], f.m_pFrame->data[0]);
            EXPECT_EQ(f.m_pDecoder, &dec);
            EXPECT_GE(f.m_llTime, lastTime);
            lastTime = f.m_llTime;
            // The frame belongs to the caller, so it is freed after the last check that reads it.
            av_frame_free(&f.m_pFrame);
        }
    }
    // The decoder is not drained at the end, so up to two packets may remain without a frame.
    EXPECT_GE(frames, (int)clip.packets.size() - 2);
    EXPECT_EQ(inst.GetPlayStatus()->m_nDecodedAudio, frames);
    // A frame of 1024 samples lasts about 23 ms at 44100 Hz, so the last one starts a little
    // before 5000 ms. The tolerance is about two and a half frames.
    EXPECT_NEAR((double)lastTime, 5000.0, 60.0);
}

TEST(AudioDecFFMpegTest, OpensFromAnFFmpegStream)
{
    AVFormatContext* fmt = nullptr;
    ASSERT_EQ(avformat_open_input(&fmt, AacClip().c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(fmt, nullptr), 0);
    // Rate and channels may be 0 here, although a plain AAC record with either is refused, because
    // the values come from the stream.
    BVAudioInfo info = Info(BV_CODEC_FFMPEG, 0, 0);
    info.m_pStream = fmt->streams[0];
    CAudioDecFFMpeg dec(nullptr);
    EXPECT_EQ(dec.Open(&info), 0);
    EXPECT_EQ(dec.GetCodecContext()->codec_id, AV_CODEC_ID_AAC);
    EXPECT_EQ(dec.GetCodecContext()->sample_rate, 44100);
    // The input is closed only after Open has read the stream, which belongs to it.
    avformat_close_input(&fmt);
}

TEST(FFMpegResampleTest, ContextsAndDraining)
{
    CFFMpegResample rs(nullptr);
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO, downmix = AV_CHANNEL_LAYOUT_STEREO_DOWNMIX,
                    mono = AV_CHANNEL_LAYOUT_MONO;
    // The buffer has room for 4096 samples, which is the largest bound the calls below may set.
    AVFrame* out = MakeFrame(44100, stereo, AV_SAMPLE_FMT_S16, 4096);
    // Without input there is nothing to build a context from, so draining first is a wrong state.
    EXPECT_EQ(rs.Resample(nullptr, out), BV_ERR_STATE);

    AVFrame* in = MakeFrame(48000, stereo, AV_SAMPLE_FMT_FLTP, 1024);
    // nb_samples is the room available on entry and the number written on return, so it must be
    // set again before each call.
    out->nb_samples = 4096;
    ASSERT_EQ(rs.Resample(in, out), 0);
    EXPECT_EQ(rs.GetBuildCount(), 1);
    EXPECT_GT(out->nb_samples, 800);
    // 1024 * 44100 / 48000 is 940 in whole numbers, so at most 941 samples may come out. The lower
    // bound leaves room for samples the resampler holds back.
    EXPECT_LE(out->nb_samples, 1024 * 44100 / 48000 + 1);
    // same channel count, other layout: same context
    AVFrame* in2 = MakeFrame(48000, downmix, AV_SAMPLE_FMT_FLTP, 1024);
    out->nb_samples = 4096;
    ASSERT_EQ(rs.Resample(in2, out), 0);
    EXPECT_EQ(rs.GetBuildCount(), 1);
    // other channel count: a new context
    AVFrame* in3 = MakeFrame(48000, mono, AV_SAMPLE_FMT_FLTP, 1024);
    out->nb_samples = 4096;
    ASSERT_EQ(rs.Resample(in3, out), 0);
    EXPECT_EQ(rs.GetBuildCount(), 2);
    // the output bound: what does not fit stays for the next call
    out->nb_samples = 100;
    ASSERT_EQ(rs.Resample(in3, out), 0);
    EXPECT_EQ(out->nb_samples, 100);
    out->nb_samples = 4096;
    // A null input fetches what the bound of 100 left behind, about 840 samples or more.
    EXPECT_EQ(rs.Resample(nullptr, out), 0);
    EXPECT_GT(out->nb_samples, 800);
    // another output rate rebuilds too
    out->sample_rate = 22050;
    out->nb_samples = 4096;
    ASSERT_EQ(rs.Resample(in3, out), 0);
    EXPECT_EQ(rs.GetBuildCount(), 3);

    // Reset drops the context, so draining is refused again as it was at the start.
    rs.Reset();
    out->nb_samples = 4096;
    EXPECT_EQ(rs.Resample(nullptr, out), BV_ERR_STATE);
    for (AVFrame* f : {in, in2, in3, out})
        av_frame_free(&f);
}
