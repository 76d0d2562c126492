// Decode-session layer: pixel buffer references and locks, parameter-set
// checks, and samples whose length prefixes do not fit.
#include <gtest/gtest.h>

#include <vector>

#include "platform/BVVtDecode.h"

namespace {

// Baseline SPS and PPS of a 64 x 64 stream (profile 66, level 10).
const std::vector<uint8_t> kSps = {0x67, 0x42, 0xc0, 0x0a, 0xd9, 0x07, 0x3c, 0x04, 0x40, 0x00, 0x00,
                                   0x03, 0x00, 0x40, 0x00, 0x00, 0x0c, 0x83, 0xc4, 0x89, 0x96, 0x58};
const std::vector<uint8_t> kPps = {0x68, 0xcb, 0x83, 0xcb, 0x20};

int g_nOutputs = 0;
// Serves mainly as the callback that BVVtSessionCreate insists on; passing none is refused with
// BVVT_ERR_PARAMETER.
void CountOutput(void*, void*, int32_t, uint32_t, BVVtPixelBuffer*, BVVtTime, BVVtTime) { ++g_nOutputs; }

// Passes the sets in the order SPS, PPS, which BVVtFormatCreateH264 depends on: the swapped case
// below is rejected. On success the caller releases *out.
int32_t MakeFormat(const std::vector<uint8_t>& sps, const std::vector<uint8_t>& pps, int32_t nalLen,
                   BVVtFormat** out)
{
    const uint8_t* sets[2] = {sps.data(), pps.data()};
    size_t sizes[2] = {sps.size(), pps.size()};
    return BVVtFormatCreateH264(sets, sizes, 2, nalLen, out);
}

}  // namespace

TEST(VtPixelBuffer, ReferencesAndLocks)
{
    // The live count covers the whole process, so the checks compare with this starting value
    // instead of zero.
    int32_t live = BVVtPixelBufferLiveCount();
    BVVtPixelBuffer* b = BVVtPixelBufferCreate(33, 17);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(BVVtPixelBufferLiveCount(), live + 1);
    EXPECT_EQ(BVVtPixelBufferWidth(b), 33);
    EXPECT_EQ(BVVtPixelBufferHeight(b), 17);
    EXPECT_EQ(BVVtPixelBufferFormat(b), BVVT_PIXEL_NV12);
    // Width 33 needs 17 chroma pairs of 2 bytes, hence 34. The stride may be larger because of
    // padding.
    EXPECT_GE(BVVtPixelBufferPlaneStride(b, 1), 34);  // odd widths round the chroma pairs up
    EXPECT_EQ(BVVtPixelBufferPlane(b, 0), nullptr);  // not locked
    // Unlocking without a lock is an error, not a no-op.
    EXPECT_NE(BVVtPixelBufferUnlock(b), BVVT_OK);
    ASSERT_EQ(BVVtPixelBufferLock(b, true), BVVT_OK);
    EXPECT_NE(BVVtPixelBufferPlane(b, 0), nullptr);
    EXPECT_NE(BVVtPixelBufferPlane(b, 1), nullptr);
    // NV12 has two planes, luma and interleaved chroma, so index 2 gives null even under a lock.
    EXPECT_EQ(BVVtPixelBufferPlane(b, 2), nullptr);
    EXPECT_EQ(BVVtPixelBufferUnlock(b), BVVT_OK);
    // Retain returns the same pointer and adds a reference. The first release therefore leaves the
    // buffer alive and the second frees it.
    EXPECT_EQ(BVVtPixelBufferRetain(b), b);
    BVVtPixelBufferRelease(b);
    EXPECT_EQ(BVVtPixelBufferLiveCount(), live + 1);
    BVVtPixelBufferRelease(b);
    EXPECT_EQ(BVVtPixelBufferLiveCount(), live);
    // Zero, negative and oversized dimensions yield null instead of a buffer.
    for (auto wh : {std::pair<int, int>{0, 10}, {10, -1}, {20000, 10}})
        EXPECT_EQ(BVVtPixelBufferCreate(wh.first, wh.second), nullptr);
    BVVtPixelBufferRelease(nullptr);
}

TEST(VtFormat, ParameterSetsAreChecked)
{
    BVVtFormat* f = nullptr;
    ASSERT_EQ(MakeFormat(kSps, kPps, 4, &f), BVVT_OK);
    EXPECT_EQ(BVVtFormatCodec(f), BVVT_CODEC_H264);
    BVVtFormatRelease(f);
    struct Case
    {
        const char* name;
        std::vector<uint8_t> sps, pps;
        int32_t nalLen;
    } cases[] = {
        {"NAL length size 3", kSps, kPps, 3},
        {"sets swapped", kPps, kSps, 4},
        {"SPS cut short", std::vector<uint8_t>(kSps.begin(), kSps.begin() + 6), kPps, 4},
        {"unknown profile", {0x67, 0x07, 0xc0, 0x0a, 0xd9}, kPps, 4},
        {"one-byte PPS", kSps, {0x68}, 4},
    };
    for (auto& c : cases) {
        // A non-null dummy shows that a failed create itself writes null to the output, so callers
        // never keep a stale pointer. It is never dereferenced.
        f = reinterpret_cast<BVVtFormat*>(1);
        EXPECT_EQ(MakeFormat(c.sps, c.pps, c.nalLen, &f), BVVT_ERR_PARAMETER) << c.name;
        EXPECT_EQ(f, nullptr) << c.name;
    }
    EXPECT_EQ(BVVtFormatCreateH264(nullptr, nullptr, 0, 4, &f), BVVT_ERR_PARAMETER);
    EXPECT_EQ(BVVtFormatCreateHevc(nullptr, nullptr, 3, 4, &f), BVVT_ERR_PARAMETER);
}

TEST(VtSession, SamplesThatDoNotFitAreBadData)
{
    BVVtFormat* f = nullptr;
    ASSERT_EQ(MakeFormat(kSps, kPps, 4, &f), BVVT_OK);
    BVVtSession* s = nullptr;
    BVVtImageAttr attr;
    attr.m_uPixelFormat = 0x32767579;  // not NV12
    EXPECT_EQ(BVVtSessionCreate(f, &attr, &CountOutput, nullptr, &s), BVVT_ERR_PARAMETER);
    // A session without an output callback is refused, while the null attributes in the next call
    // are accepted.
    EXPECT_EQ(BVVtSessionCreate(f, nullptr, nullptr, nullptr, &s), BVVT_ERR_PARAMETER);
    ASSERT_EQ(BVVtSessionCreate(f, nullptr, &CountOutput, nullptr, &s), BVVT_OK);
    // The format was made with 4-byte length prefixes, read big-endian. The third case claims 9
    // bytes where 2 follow, and the last claims 4294967295, which must not wrap around in the
    // bounds check.
    struct Case
    {
        const char* name;
        std::vector<uint8_t> data;
    } cases[] = {
        {"empty", {}},
        {"shorter than a length", {0, 0, 1}},
        {"length past the end", {0, 0, 0, 9, 0x65, 0x88}},
        {"zero length", {0, 0, 0, 0, 0x65}},
        {"huge length", {0xff, 0xff, 0xff, 0xff, 0x65}},
    };
    for (auto& c : cases) {
        BVVtSample sample;
        // data() of an empty vector may or may not be null, so the empty case passes null
        // explicitly.
        sample.m_pData = c.data.empty() ? nullptr : c.data.data();
        sample.m_nSize = c.data.size();
        sample.m_tPresent = BVVtMakeTime(40, 1000);
        EXPECT_EQ(BVVtSessionDecode(s, &sample, 0, nullptr, nullptr), BVVT_ERR_BAD_DATA) << c.name;
    }
    // garbage slices decode to nothing and never crash
    std::vector<uint8_t> junk = {0, 0, 0, 6, 0x65, 0xff, 0x00, 0x13, 0x37, 0x42};
    BVVtSample sample;
    sample.m_pData = junk.data();
    sample.m_nSize = junk.size();
    g_nOutputs = 0;
    // The prefix says 6 and exactly 6 bytes follow, so the sample passes the length check and its
    // content reaches the decoder. The result is not checked; what counts is that the session
    // survives and can still be finished.
    BVVtSessionDecode(s, &sample, 0, nullptr, nullptr);
    EXPECT_EQ(BVVtSessionFinishDelayed(s, nullptr), BVVT_OK);
    // Invalidate ends decoding but not the object: later calls get BVVT_ERR_INVALID_SESSION, and
    // the session still has to be released. A null session is a different error,
    // BVVT_ERR_PARAMETER.
    BVVtSessionInvalidate(s);
    EXPECT_EQ(BVVtSessionDecode(s, &sample, 0, nullptr, nullptr), BVVT_ERR_INVALID_SESSION);
    EXPECT_EQ(BVVtSessionFinishDelayed(s, nullptr), BVVT_ERR_INVALID_SESSION);
    EXPECT_EQ(BVVtSessionDecode(nullptr, &sample, 0, nullptr, nullptr), BVVT_ERR_PARAMETER);
    BVVtSessionRelease(s);
    BVVtFormatRelease(f);
}
