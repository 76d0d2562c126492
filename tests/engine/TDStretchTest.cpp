// Time stretch: derived values, integer helpers, output bounds, and real audio
// (a 1 kHz tone made by the ffmpeg CLI) keeping its pitch at other tempos.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/audio/TDStretch.h"
#include "tests/engine/AudioClip.h"
#include "tests/kit/TestKit.h"

namespace {

// Tests the time stretcher from its derived lengths up to whole streams. Most stream tests take a
// sine tone from LoadTone or integer-made input from SyntheticInput, push it through Stretch in
// player-sized pieces, and check the length, pitch or hash of what comes out. LoadTone returns an
// empty vector when the fixture can't be made, so callers assert on that before using it. A
// stretcher keeps unconsumed input between calls, so the tests set it up first, feed it next, and
// count held frames as part of the result.
std::vector<int16_t> LoadTone(int rate, int channels, int seconds, int freq = 1000)
{
    std::string name = "tone" + std::to_string(freq) + "_" + std::to_string(rate) + "_" + std::to_string(channels) +
                       "_" + std::to_string(seconds) + ".s16";
    std::string path = testkit::MediaFixture(
        name, "-f lavfi -i sine=frequency=" + std::to_string(freq) + ":sample_rate=" + std::to_string(rate) +
                  " -t " + std::to_string(seconds) + " -ac " + std::to_string(channels) + " -f s16le -c:a pcm_s16le");
    std::string data = path.empty() ? std::string() : testkit::ReadFile(path);
    std::vector<int16_t> pcm(data.size() / 2);
    if (!pcm.empty())
        memcpy(pcm.data(), data.data(), pcm.size() * 2);
    return pcm;
}

// Feeds pcm in pieces of `piece` frames, as the player does, and drains.
std::vector<int16_t> Stretch(TDStretch& st, const std::vector<int16_t>& in, int channels, int piece, int outFrames)
{
    std::vector<int16_t> out;
    // Sized in samples, while process takes its capacity in bytes, hence the size times 2 below.
    // 8192 stereo frames make 16384 samples and 32768 bytes.
    std::vector<int16_t> buf((size_t)outFrames * channels);
    size_t frames = in.size() / channels;
    for (size_t pos = 0; pos < frames;) {
        int n = (int)std::min<size_t>(piece, frames - pos);
        int taken = 0;
        int got = st.process(in.data() + pos * channels, n, buf.data(), (int)buf.size() * 2, &taken);
        // Advances by what was accepted, not by what was offered, so a partly refused piece is
        // offered again from the right frame.
        pos += taken;
        // One call may stop at the output capacity with whole sequences still pending. Calls
        // without input drain those until 0 comes back, which also frees room for the next piece.
        while (got > 0) {
            out.insert(out.end(), buf.begin(), buf.begin() + (size_t)got * channels);
            got = st.process(nullptr, 0, buf.data(), (int)buf.size() * 2);
        }
        // If nothing was accepted even after the previous drain, pos would stand still and the
        // loop would never end.
        if (taken == 0)
            break;
    }
    return out;
}

}  // namespace

// Inputs in milliseconds, then the expected lengths in frames. The overlap is a power of two: 8 ms
// at 44100 Hz is 352 frames, which becomes 256. The bits are one less than its exponent, so 256
// gives 7 and 512 gives 8. The frames needed are the larger of the sequence and tempo * (seq -
// overlap) + overlap, plus the seek length. At tempo 2 that is 2 * 1508 + 256 + 661 = 3933; at
// tempo 0.5 the sequence is larger, so 1764 + 661 = 2425.
struct DerivedCase {
    int rate, seqMs, seekMs, overlapMs;
    float tempo;
    int seq, seek, overlap, bits, needed;
};

TEST(TDStretchTest, DerivedValuesMatchWorkedNumbers)
{
    const DerivedCase cases[] = {
        // the player's parameters at 44.1 kHz
        {44100, 40, 15, 8, 1.0f, 1764, 661, 256, 7, 2425},
        {44100, 40, 15, 8, 0.5f, 1764, 661, 256, 7, 2425},
        {44100, 40, 15, 8, 1.5f, 1764, 661, 256, 7, 3179},
        {44100, 40, 15, 8, 2.0f, 1764, 661, 256, 7, 3933},
        // the mixer's rate: overlap rounds up to 512
        {48000, 40, 15, 8, 1.0f, 1920, 720, 512, 8, 2640},
        // automatic sequence and seek window
        {44100, 0, 0, 8, 1.0f, 4410, 970, 256, 7, 4410 + 970},
        {44100, 0, 0, 8, 2.0f, 2205, 661, 256, 7, 256 + 2 * (2205 - 256) + 661},
        {44100, 0, 0, 8, 0.5f, 5512, 1102, 256, 7, 5512 + 1102},
    };
    for (const auto& c : cases) {
        TDStretch st;
        st.setParameters(c.rate, c.seqMs, c.seekMs, c.overlapMs);
        st.setChannels(2);
        st.setTempo(c.tempo);
        SCOPED_TRACE(testing::Message() << c.rate << " Hz tempo " << c.tempo << " seq " << c.seqMs);
        EXPECT_EQ(st.getSequenceLength(), c.seq);
        EXPECT_EQ(st.getSeekLength(), c.seek);
        EXPECT_EQ(st.getOverlapLength(), c.overlap);
        EXPECT_EQ(st.getDividerBits(), c.bits);
        EXPECT_EQ(st.getFramesNeeded(), c.needed);
        // The query must return the milliseconds as they were set. For the automatic cases that
        // means 0, not the length chosen in its place.
        int rate, seq, seek, ov;
        st.queryParameters(&rate, &seq, &seek, &ov);
        EXPECT_EQ(rate, c.rate);
        EXPECT_EQ(seq, c.seqMs);
        EXPECT_EQ(seek, c.seekMs);
        EXPECT_EQ(ov, c.overlapMs);
    }
}

TEST(TDStretchTest, DefaultsWindowAndChannels)
{
    TDStretch st;
    // An untouched object has the same lengths as the automatic 44.1 kHz row at tempo 1: 100 ms is
    // 4410 frames and 22 ms is 970.
    EXPECT_EQ(st.getSequenceLength(), 4410);
    EXPECT_EQ(st.getSeekLength(), 970);
    EXPECT_EQ(st.getOverlapLength(), 256);
    EXPECT_FLOAT_EQ(st.getTempo(), 1.0f);
    EXPECT_EQ(st.getSeekMode(), 0);
    // The window favours offsets near the middle of the seek range: the edge weighs 24576 / 32768
    // = 0.75 and the centre counts in full.
    EXPECT_EQ(st.getWindow(0), 24576);
    EXPECT_EQ(st.getWindow(970 / 2), 32768);

    // 2 channels on a fresh object changes nothing; 1 keeps the lengths too
    int needed = st.getFramesNeeded();
    st.setChannels(2);
    EXPECT_EQ(st.getFramesNeeded(), needed);
    // Lengths count frames, not samples, so going to mono must not alter them.
    st.setChannels(1);
    EXPECT_EQ(st.getChannels(), 1);
    EXPECT_EQ(st.getOverlapLength(), 256);
    EXPECT_EQ(st.getFramesNeeded(), needed);

    // a bad tempo is ignored instead of freezing the read position
    st.setTempo(0.0f);
    st.setTempo(-1.0f);
    st.setTempo(NAN);
    EXPECT_FLOAT_EQ(st.getTempo(), 1.0f);
}

TEST(TDStretchTest, IntSqrtAndLeadingZeros)
{
    // Picked around perfect squares and powers of two, where a rounding slip shows first: 15, 16
    // and 17 must give 3, 4 and 4. 0xFFFE0001 is 65535 squared, the largest square that fits in 32
    // bits.
    const uint32_t values[] = {0, 1, 2, 3, 4, 15, 16, 17, 255, 256, 65535, 65536, (1u << 28) - 1, 1u << 28,
                               (1u << 28) + 1, 123456789u, 0xFFFE0001u, 0xFFFFFFFFu};
    for (uint32_t v : values) {
        // Held in 64 bits because for the top values (r + 1) squared is 65536 * 65536, which would
        // wrap to 0 in 32 bits.
        uint64_t r = IntSqrt(v);
        EXPECT_LE(r * r, v) << v;
        EXPECT_GT((r + 1) * (r + 1), v) << v;
    }
    EXPECT_EQ(IntSqrt(0xFFFFFFFFu), 65535u);
    EXPECT_EQ(CountLeadingZeros(0), 32);
    EXPECT_EQ(CountLeadingZeros(1), 31);
    EXPECT_EQ(CountLeadingZeros(0x80000000u), 0);
    // 352 is the unrounded 8 ms overlap at 44.1 kHz. Its highest set bit is bit 8, so 31 - 8 = 23
    // zeros lead it.
    EXPECT_EQ(CountLeadingZeros(352), 23);
}

TEST(TDStretchTest, CrossCorrOfSelfIsSqrtNorm)
{
    TDStretch st;
    st.setParameters(44100, 40, 15, 8);
    // One overlap of interleaved stereo: 256 frames of two samples.
    std::vector<int16_t> p(256 * 2);
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = (int16_t)(10000 * std::sin(i * 0.07));
    uint32_t norm = 0;
    int64_t c = st.crossCorr(p.data(), p.data(), &norm);
    ASSERT_GT(norm, 0u);
    // Against itself the correlation equals the norm, so the score, correlation * 1024 /
    // sqrt(norm), can be worked out from norm alone. The product is taken in 64 bits and divided
    // last, to match the integer rounding exactly.
    EXPECT_EQ(c, (int64_t)norm * 1024 / IntSqrt(norm));
}

TEST(TDStretchTest, SilenceChoosesMiddleOffset)
{
    // Silence scores every offset by its window entry alone.
    struct {
        // A best of -1 means the peak is looked up in the window table below instead of being
        // fixed here.
        int rate, seek, best;
    } cases[] = {{48000, 720, 360}, {44100, 661, -1}};
    for (const auto& c : cases) {
        TDStretch st;
        st.setParameters(c.rate, 40, 15, 8);
        ASSERT_EQ(st.getSeekLength(), c.seek);
        std::vector<int16_t> zero((size_t)(c.seek + st.getOverlapLength()) * 2 + 16);
        // Starts nonzero so that the check for 0 proves crossCorr wrote it.
        uint32_t norm = 7;
        EXPECT_EQ(st.crossCorr(zero.data(), zero.data(), &norm), 0);
        EXPECT_EQ(norm, 0u);
        int best = c.best;
        if (best < 0) {  // odd length: the lowest of the equal entries near the middle
            best = 0;
            // The strict comparison keeps the first of equal entries, so the test also pins how
            // seekBestFull must break ties: the lowest offset wins.
            for (int i = 1; i < c.seek; ++i)
                if (st.getWindow(i) > st.getWindow(best))
                    best = i;
            EXPECT_NEAR(best, c.seek / 2, 8);
        }
        EXPECT_EQ(st.seekBestFull(zero.data()), best) << c.rate;
    }
}

TEST(TDStretchTest, SequenceAccountingAtTempo1And2)
{
    TDStretch st;
    st.setParameters(44100, 40, 15, 8);
    st.setChannels(2);
    st.setTempo(2.0f);
    // Exactly enough input for one sequence at tempo 2, which is 3933 frames.
    std::vector<int16_t> in((size_t)st.getFramesNeeded() * 2);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = (int16_t)(8000 * std::sin(i * 0.05));
    std::vector<int16_t> out(8192 * 2);
    // One sequence yields its length less one overlap, 1764 - 256 = 1508 frames, and uses up twice
    // that, 3016, leaving 917 held.
    EXPECT_EQ(st.process(in.data(), (int)in.size() / 2, out.data(), (int)out.size() * 2), 1508);
    EXPECT_EQ(st.getInputCount(), 3933 - 3016);

    // tempo 1: output + what is still held equals the input
    TDStretch one;
    one.setParameters(44100, 40, 15, 8);
    std::vector<int16_t> tone = LoadTone(44100, 2, 5);
    ASSERT_FALSE(tone.empty());
    std::vector<int16_t> res = Stretch(one, tone, 2, 2048, 8192);
    // At tempo 1 a sequence uses as many frames as it yields, so no frame may be lost or doubled,
    // whatever the piece size.
    EXPECT_EQ(res.size() / 2 + one.getInputCount(), tone.size() / 2);

    // takeRest hands out the unconsumed tail once; nothing after a clear
    std::vector<int16_t> rest(TDStretch::kInputSamples);
    EXPECT_GT(one.takeRest(rest.data()), 0);
    EXPECT_EQ(one.takeRest(rest.data()), 0);
    // 1000 frames are fewer than the 2425 needed, so they stay held and give the clear something
    // to drop.
    one.process(tone.data(), 1000, nullptr, 0);
    one.clear();
    EXPECT_EQ(one.takeRest(rest.data()), 0);
    one.process(tone.data(), 1000, nullptr, 0);
    one.clearInput();
    EXPECT_EQ(one.getInputCount(), 0);
}

TEST(TDStretchTest, OutputNeverPassesCapacity)
{
    // At slow tempos one call could write far more than the player's buffer.
    TDStretch st;
    st.setParameters(44100, 40, 15, 8);
    st.setTempo(0.2f);
    std::vector<int16_t> tone = LoadTone(44100, 2, 5);
    ASSERT_FALSE(tone.empty());
    const int capFrames = 8192;
    const int16_t guard = 0x5A5A;
    // The 64 extra frames hold a known pattern, so a write past the stated capacity shows up as a
    // changed sample.
    std::vector<int16_t> out((size_t)(capFrames + 64) * 2, guard);
    int taken = 0;
    // At tempo 0.2 a sequence uses only about 302 frames of input for 1508 of output, so 20000
    // frames hold far more than 8192 frames of output. All the input must still be accepted.
    int got = st.process(tone.data(), 20000, out.data(), capFrames * 4, &taken);
    EXPECT_EQ(taken, 20000);
    EXPECT_GT(got, 0);
    EXPECT_LE(got, capFrames);
    for (size_t i = (size_t)capFrames * 2; i < out.size(); ++i)
        ASSERT_EQ(out[i], guard) << "wrote past the capacity at " << i;
    // the held rest comes out on later calls without new input
    int more = st.process(nullptr, 0, out.data(), capFrames * 4);
    EXPECT_GT(more, 0);
    EXPECT_LE(more, capFrames);
    // a capacity below one sequence writes nothing
    EXPECT_EQ(st.process(nullptr, 0, out.data(), 1000 * 4), 0);
}

TEST(TDStretchTest, InputBeyondBufferIsRefused)
{
    TDStretch st;
    std::vector<int16_t> big((size_t)200000 * 2, 100);
    int taken = -1;
    // With no output room nothing can be used up, so the input buffer fills to its limit. The
    // limit is counted in samples, hence half as many stereo frames, and a full buffer then takes
    // 0 of the next 10.
    st.process(big.data(), 200000, nullptr, 0, &taken);
    EXPECT_EQ(taken, TDStretch::kInputSamples / 2);
    EXPECT_EQ(st.getInputCount(), TDStretch::kInputSamples / 2);
    st.process(big.data(), 10, nullptr, 0, &taken);
    EXPECT_EQ(taken, 0);
}

// Seek mode 1 appears in one row, beside a mode 0 row with the same rate, channels and tempo.
struct ToneCase {
    int rate, channels;
    float tempo;
    int seekMode;
};

TEST(TDStretchTest, ToneKeepsPitchAndScalesLength)
{
    const ToneCase cases[] = {
        {44100, 2, 0.5f, 0}, {44100, 2, 1.5f, 0}, {44100, 2, 2.0f, 0}, {44100, 2, 0.25f, 0},
        {48000, 2, 1.25f, 0}, {44100, 1, 2.0f, 0}, {44100, 2, 1.5f, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz " << c.channels << " ch tempo " << c.tempo << " mode "
                                        << c.seekMode);
        std::vector<int16_t> tone = LoadTone(c.rate, c.channels, 5);
        ASSERT_FALSE(tone.empty());
        TDStretch st;
        st.setParameters(c.rate, 40, 15, 8);
        st.setChannels(c.channels);
        st.setTempo(c.tempo);
        st.setSeekMode(c.seekMode);
        std::vector<int16_t> out = Stretch(st, tone, c.channels, 2048, 8192);
        double inFrames = (double)tone.size() / c.channels;
        double outFrames = (double)out.size() / c.channels;
        // Tempo divides the length: 5 s at tempo 2 should last about 2.5 s, and at tempo 0.25
        // about 20 s.
        double expect = inFrames / c.tempo;
        // what is still held is at most frames needed, scaled to the output
        EXPECT_NEAR(outFrames, expect, st.getFramesNeeded() / c.tempo + 0.01 * expect);
        // Tells stretching from plain resampling, which at tempo 2 would move the 1000 Hz tone to
        // 2000 Hz. The margin is 2 percent.
        EXPECT_NEAR(testclip::ToneFreq(out, c.channels, c.rate), 1000.0, 20.0);
    }
}

namespace {

// Music-like input made with integers only (no libm), so it is the same on
// every build: two triangle waves of drifting period, noise, and passages at
// full scale where the 32-bit sums of products wrap.
std::vector<int16_t> SyntheticInput(int frames, int channels)
{
    // The recorded hashes depend on this exact sequence, so a change to a constant, a division or
    // the loop order makes them all stale.
    std::vector<int16_t> pcm((size_t)frames * channels);
    uint32_t rng = 12345;
    for (int i = 0; i < frames; ++i) {
        int p1 = 90 + (i / 4000) % 60, p2 = 37 + (i / 7000) % 23;
        int t1 = i % p1, t2 = i % p2;
        // Rises and falls between -5000 and 5000: with p1 = 90, t1 = 45 gives 45 * 20000 / 90 -
        // 5000 = 5000.
        int tri1 = (t1 < p1 / 2 ? t1 : p1 - t1) * 20000 / p1 - 5000;
        int tri2 = (t2 < p2 / 2 ? t2 : p2 - t2) * 12000 / p2 - 3000;
        // The third of every three blocks of 10000 frames is loud, starting with frames 20000 to
        // 29999.
        bool loud = (i / 10000) % 3 == 2;
        for (int c = 0; c < channels; ++c) {
            rng = rng * 1664525u + 1013904223u;
            // The top 12 bits give 0 to 4095, shifted to -2048 to 2047. The generator steps once
            // per sample, so channels get different noise.
            int noise = (int)(rng >> 20) - 2048;
            // Odd channels get the second wave inverted, so a mix-up of channels changes the
            // output.
            int v = tri1 + (c & 1 ? -tri2 : tri2) + noise;
            if (loud)
                v *= 8;
            // Loud values can reach about 80000, so they are clamped; a bare cast would wrap them.
            pcm[(size_t)i * channels + c] = (int16_t)std::clamp(v, -32768, 32767);
        }
    }
    return pcm;
}

// Mixes in the samples in order, so a moved sample changes the hash as well as an altered one.
uint64_t Fnv1a(const std::vector<int16_t>& pcm)
{
    uint64_t h = 1469598103934665603ull;
    for (int16_t s : pcm) {
        for (int k = 0; k < 2; ++k) {
            // Takes the low byte first by shifting, so the result doesn't depend on the machine's
            // byte order: -2 is 0xFFFE and gives FE, then FF.
            h ^= (uint8_t)((uint16_t)s >> (8 * k));
            h *= 1099511628211ull;
        }
    }
    return h;
}

}  // namespace

// One setup and the hash its output must have; the overlap is fixed at 8 ms in the test.
struct HashCase {
    int rate, channels, seqMs, seekMs;
    float tempo;
    int seekMode;
    uint64_t hash;
};

TEST(TDStretchTest, OutputMatchesRecordedHashes)
{
    // Hashes of the output of the reference build: any change to the search
    // or the mixing that alters a single sample shows here.
    const HashCase cases[] = {
        {44100, 2, 40, 15, 0.5f, 0, 0x154be8a375dabddeull},
        {44100, 2, 40, 15, 1.5f, 0, 0x82bc0e6db7d8d971ull},
        {44100, 2, 40, 15, 2.0f, 0, 0x518ebab87ccb0170ull},
        {44100, 2, 0, 0, 1.0f, 0, 0xdc4f8a208f04bf39ull},
        {48000, 2, 40, 15, 1.25f, 0, 0xd92a6797a021ac70ull},
        {44100, 1, 40, 15, 1.5f, 0, 0x8c351dfcc978bbddull},
        {44100, 6, 40, 15, 0.75f, 0, 0x7fd08afcb70721a4ull},
        {44100, 3, 40, 15, 2.0f, 0, 0x40ff8143063b25c2ull},
        {44100, 2, 40, 15, 1.5f, 1, 0xb045b1c9745fdf27ull},
    };
    // All three kernel levels are held to the same hashes, so they must agree to the last bit,
    // including where sums wrap.
    for (int level : {2, 1, 0}) {
        TDStretchUseKernels(level);
        for (const auto& c : cases) {
            std::vector<int16_t> in = SyntheticInput(c.rate * 3, c.channels);
            TDStretch st;
            st.setParameters(c.rate, c.seqMs, c.seekMs, 8);
            st.setChannels(c.channels);
            st.setTempo(c.tempo);
            st.setSeekMode(c.seekMode);
            std::vector<int16_t> out = Stretch(st, in, c.channels, 2048, 8192);
            EXPECT_GT(out.size(), 1000u);
            EXPECT_EQ(Fnv1a(out), c.hash) << "kernels " << level << ", " << c.rate << " Hz " << c.channels
                                          << " ch tempo " << c.tempo << " mode " << c.seekMode << ": 0x"
                                          << std::hex << Fnv1a(out);
        }
    }
    // The level is set by a free function, not on an object, so it outlives this test and is put
    // back to 2 for the code that runs next.
    TDStretchUseKernels(2);
}
