/*
 * Changes the tempo of 16-bit PCM by overlap-add: sequences are cut from the input and crossfaded
 * together, while the input advances faster or slower than the output. process appends to m_pInput
 * and runs processSequences; there seekBest finds the offset that best matches m_pOverlap, the
 * held-back end of the previous sequence, and a mixer joins the two. setParameters, setTempo and
 * setChannels recompute the lengths this relies on, ending in calcDerived. Lengths count frames,
 * while the buffers hold interleaved samples.
 */
#include "engine/TDStretch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Returns the root rounded down. For n = 10, trial 4 fits at shift 1 (root 2, rem 6), then trial 5
// at shift 0 (root 3, rem 1).
uint32_t IntSqrt(uint32_t n)
{
    // Digit by digit, two bits of n per root bit; rem stays n - root^2.
    uint32_t root = 0;
    uint32_t rem = n;
    for (int shift = 15; shift >= 0; --shift) {
        uint32_t trial = (root << (shift + 1)) + (1u << (2 * shift));
        if (rem >= trial) {
            rem -= trial;
            root += 1u << shift;
        }
    }
    return root;
}

int CountLeadingZeros(uint32_t n)
{
    if (n == 0)
        return 32;
    return __builtin_clz(n);
}

namespace {
// Sum of two 32-bit products with the wrap of 32-bit arithmetic made explicit.
inline int32_t PairSum(int a0, int b0, int a1, int b1)
{
    // Two products of -32768 * -32768 add up to 2^31, one past int32_t, so the addition is done
    // unsigned.
    return (int32_t)((uint32_t)(a0 * b0) + (uint32_t)(a1 * b1));
}

inline uint32_t PairSquares(int a0, int a1)
{
    return (uint32_t)(a0 * a0) + (uint32_t)(a1 * a1);
}

// Dividing by the root of the candidate's energy keeps a loud passage from winning on level alone;
// a norm of 0 divides by 1.
inline int64_t ScaleCorr(int64_t corr, uint32_t norm)
{
    int64_t d = norm ? (int64_t)IntSqrt(norm) : 1;
    return (corr * 1024) / d;
}

// Quick search rows, each ended by 0.
const int kQuickRows[4][24] = {
    {124,  186,  248,  310,  372,  434,  496,  558,  620,  682,  744, 806,
     868,  930,  992,  1054, 1116, 1178, 1240, 1302, 1364, 1426, 1488, 0},
    {-100, -75, -50, -25, 25, 50, 75, 100, 0},
    {-20, -15, -10, -5, 5, 10, 15, 20, 0},
    {-4, -3, -2, -1, 1, 2, 3, 4, 0},
};
}  // namespace

TDStretch::TDStretch()
{
    m_pInput = new int16_t[kInputSamples]();
    setParameters(44100, 0, 0, 8);
    setTempo(1.0f);
    clear();
}

TDStretch::~TDStretch()
{
    delete[] m_pOverlap;
    delete[] m_pInput;
    delete[] m_pWindow;
}

// For sequence and seek window, 0 selects an automatic length and a negative value keeps the
// current setting; rate and overlap change only on positive values.
void TDStretch::setParameters(int nSampleRate, int nSequenceMs, int nSeekWindowMs, int nOverlapMs)
{
    if (nSampleRate > 0)
        m_nSampleRate = nSampleRate;
    if (nOverlapMs > 0)
        m_nOverlapMs = nOverlapMs;
    if (nSequenceMs > 0) {
        m_nSequenceMs = nSequenceMs;
        m_bAutoSeq = false;
    } else if (nSequenceMs == 0) {
        m_bAutoSeq = true;
    }
    if (nSeekWindowMs > 0) {
        m_nSeekWindowMs = nSeekWindowMs;
        m_bAutoSeek = false;
    } else if (nSeekWindowMs == 0) {
        m_bAutoSeek = true;
    }
    calcSequence();
    calcOverlap(m_nOverlapMs);
    // Runs again because the sequence is held to at least twice the overlap, which calcOverlap has
    // just set.
    calcSequence();
    calcDerived();
}

void TDStretch::queryParameters(int* pRate, int* pSequenceMs, int* pSeekWindowMs, int* pOverlapMs) const
{
    if (pRate)
        *pRate = m_nSampleRate;
    if (pSequenceMs)
        *pSequenceMs = m_bAutoSeq ? 0 : m_nSequenceMs;
    if (pSeekWindowMs)
        *pSeekWindowMs = m_bAutoSeek ? 0 : m_nSeekWindowMs;
    if (pOverlapMs)
        *pOverlapMs = m_nOverlapMs;
}

void TDStretch::setTempo(float fTempo)
{
    if (!std::isfinite(fTempo) || fTempo <= 0.0f)
        return;
    m_fTempo = fTempo;
    calcSequence();
    calcDerived();
}

void TDStretch::setChannels(int nChannels)
{
    if (nChannels < 1 || nChannels == m_nChannels)
        return;
    m_nChannels = nChannels;
    // A length of 0 makes setOverlapLength see growth and allocate for the new channel count; the
    // -1 arguments keep the other settings.
    m_nOverlapLength = 0;
    setParameters(m_nSampleRate, -1, -1, -1);
}

void TDStretch::calcDerived()
{
    // A sequence yields its length less one overlap, so the input advances by that times the
    // tempo. With the constructor's settings: sequence 4410, overlap 256, skip 4154, seek 970, so
    // 5380 frames are needed. The seek length is added so that a sequence at the furthest offset
    // still lies inside the input.
    m_fNominalSkip = (float)(m_nSeqLength - m_nOverlapLength) * m_fTempo;
    int nNeed = m_nOverlapLength + (int)(m_fNominalSkip + 0.5f);
    m_nFramesNeeded = std::max(nNeed, m_nSeqLength) + m_nSeekLength;
}

void TDStretch::calcSequence()
{
    if (m_bAutoSeq) {
        double s = 150.0 - 50.0 * m_fTempo;
        m_nSequenceMs = s < 50.0 ? 50 : (int)(std::min(s, 125.0) + 0.5);
    }
    if (m_bAutoSeek) {
        double w = 28.333333333333332 - 6.666666666666667 * m_fTempo;
        m_nSeekWindowMs = w < 15.0 ? 15 : (int)(std::min(w, 25.0) + 0.5);
    }
    int64_t nSeq = (int64_t)m_nSampleRate * m_nSequenceMs / 1000;
    m_nSeqLength = (int)std::max<int64_t>(2 * (int64_t)m_nOverlapLength, nSeq);
    m_nSeekLength = (int)((int64_t)m_nSeekWindowMs * m_nSampleRate / 1000);

    delete[] m_pWindow;
    m_pWindow = new int32_t[std::max(m_nSeekLength, 1)]();
    for (int i = 0; i < m_nSeekLength; ++i) {
        // The weight is 32768 in the middle of the window and 24576 at its first offset, so
        // near-equal matches favour the centre.
        double x = (double)(2 * i - m_nSeekLength) / (double)m_nSeekLength;
        m_pWindow[i] = (int32_t)((1.0 - 0.25 * x * x) * 32768.0);
    }
}

void TDStretch::calcOverlap(int nOverlapMs)
{
    int64_t n = (int64_t)nOverlapMs * m_nSampleRate / 1000;
    int k = -1;
    if (n > 0) {
        uint32_t u = (uint32_t)std::min<int64_t>(n, 0x7FFFFFFF);
        // Rounds to the nearest power of two, so that the mixers can divide by shifting. 8 ms at
        // 44100 Hz is 352 frames and becomes 256; at 48000 Hz it is 384 and becomes 512.
        k = 31 - CountLeadingZeros(u);
        uint32_t half = k > 0 ? (1u << (k - 1)) : 0;
        if (((u + half) >> k) > 1)
            ++k;
    }
    k = std::clamp(k, 4, 10);
    setOverlapLength(1 << k, k - 1);
}

void TDStretch::setOverlapLength(int nLength, int nBits)
{
    int nOld = m_nOverlapLength;
    m_nOverlapLength = nLength;
    m_nDividerBits = nBits;
    if (nLength > nOld) {
        delete[] m_pOverlap;
        m_nOverlapAlloc = nLength * m_nChannels;
        m_pOverlap = new int16_t[m_nOverlapAlloc]();
    }
}

// Scores candidate p against the saved overlap m. The overlap is at least 16 frames and a power of
// two, so steps of four samples leave none over. Shifting each pair keeps norm in 32 bits: 2^(bits
// + 1) mono frames make 2^bits pairs of at most 2^31 each.
int64_t TDStretch::crossCorr(const int16_t* p, const int16_t* m, uint32_t* pNorm)
{
    const int nCount = m_nOverlapLength * m_nChannels;
    const int bits = m_nDividerBits;
    int64_t corr = 0;
    uint32_t norm = 0;
    for (int i = 0; i + 3 < nCount; i += 4) {
        corr += (PairSum(p[i], m[i], p[i + 1], m[i + 1]) >> bits) + (PairSum(p[i + 2], m[i + 2], p[i + 3], m[i + 3]) >> bits);
        norm += (PairSquares(p[i], p[i + 1]) >> bits) + (PairSquares(p[i + 2], p[i + 3]) >> bits);
    }
    if (pNorm)
        *pNorm = norm;
    if (nCount <= 0)
        return 0;
    return ScaleCorr(corr, norm);
}

// Scores the position one frame after the previous call by updating its energy instead of summing
// it anew. pNorm must come from that position, and p needs a readable frame before it.
int64_t TDStretch::crossCorrNext(const int16_t* p, const int16_t* m, uint32_t* pNorm)
{
    const int nCount = m_nOverlapLength * m_nChannels;
    const int bits = m_nDividerBits;
    uint32_t norm = *pNorm;
    // Removes the frame that left the span. Squares shifted singly add up to no more than the
    // pairs shifted in crossCorr, so this cannot take out more than was put in.
    for (int j = 1; j <= m_nChannels; ++j)
        norm -= (uint32_t)(p[-j] * p[-j]) >> bits;
    int64_t corr = 0;
    for (int i = 0; i + 3 < nCount; i += 4)
        corr += (PairSum(p[i], m[i], p[i + 1], m[i + 1]) >> bits) + (PairSum(p[i + 2], m[i + 2], p[i + 3], m[i + 3]) >> bits);
    for (int j = 1; j <= m_nChannels; ++j)
        norm += (uint32_t)(p[nCount - j] * p[nCount - j]) >> bits;
    *pNorm = norm;
    if (nCount <= 0)
        return 0;
    return ScaleCorr(corr, norm);
}

int TDStretch::seekBestFull(const int16_t* p)
{
    int nBest = 0;
    int64_t nBestScore = INT64_MIN;
    uint32_t norm = 0;
    for (int i = 0; i < m_nSeekLength; ++i) {
        const int16_t* q = p + (int64_t)i * m_nChannels;
        int64_t c = i == 0 ? crossCorr(q, m_pOverlap, &norm) : crossCorrNext(q, m_pOverlap, &norm);
        // The + 1 lets the window decide when the correlation is 0: in silence, a seek length of
        // 970 gives offset 485. Ties keep the earlier offset.
        int64_t score = ((int64_t)(int32_t)c + 1) * m_pWindow[i];
        if (score > nBestScore) {
            nBestScore = score;
            nBest = i;
        }
    }
    return nBest;
}

// Searches coarse to fine with at most 47 correlations: offsets 62 apart first, then steps of 25,
// 5 and 1 around the best so far. If 310 wins the first row, the second covers 210 to 410.
int TDStretch::seekBestQuick(const int16_t* p)
{
    int nBest = 124;
    int64_t nBestScore = 134217728;
    int nBase = 0;
    for (const auto& row : kQuickRows) {
        for (int e = 0; row[e] != 0; ++e) {
            int t = nBase + row[e];
            if (t >= m_nSeekLength)
                break;
            if (t < 0)
                continue;
            int64_t c = crossCorr(p + (int64_t)t * m_nChannels, m_pOverlap, nullptr);
            int64_t score = ((int64_t)(int32_t)c + 1) * m_pWindow[t];
            if (score > nBestScore) {
                nBestScore = score;
                nBest = t;
            }
        }
        nBase = nBest;
    }
    // A seek window shorter than the first row's start never saw an offset.
    return std::min(nBest, std::max(m_nSeekLength - 1, 0));
}

int TDStretch::seekBest(const int16_t* p)
{
    return m_nSeekMode == 1 ? seekBestQuick(p) : seekBestFull(p);
}

// Fades linearly from the saved overlap to the new sequence. The weights i and n - i add up to n,
// which equals 1 << sh, so the shift is the division. With n = 256 and i = 64, the new sample
// counts 64/256 and the old one 192/256.
void TDStretch::mixStereo(const int16_t* in, int16_t* out)
{
    const int n = m_nOverlapLength;
    const int sh = m_nDividerBits + 1;
    for (int i = 0; i < n; ++i) {
        int32_t w = n - i;
        out[2 * i] = (int16_t)((in[2 * i] * i + m_pOverlap[2 * i] * w) >> sh);
        out[2 * i + 1] = (int16_t)((in[2 * i + 1] * i + m_pOverlap[2 * i + 1] * w) >> sh);
    }
}

void TDStretch::mixMono(const int16_t* in, int16_t* out)
{
    const int n = m_nOverlapLength;
    const int sh = m_nDividerBits + 1;
    for (int i = 0; i < n; ++i)
        out[i] = (int16_t)((in[i] * i + m_pOverlap[i] * (n - i)) >> sh);
}

void TDStretch::mixMulti(const int16_t* in, int16_t* out)
{
    const int n = m_nOverlapLength;
    const int ch = m_nChannels;
    const int sh = m_nDividerBits + 1;
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < ch; ++c) {
            int k = i * ch + c;
            out[k] = (int16_t)((in[k] * i + m_pOverlap[k] * (n - i)) >> sh);
        }
}

void TDStretch::clear()
{
    m_nReadOffset = 0;
    m_nTailMark = 0;
    m_nInputCount = 0;
    clearOverlap();
}

void TDStretch::clearOverlap()
{
    if (m_pOverlap)
        memset(m_pOverlap, 0, sizeof(int16_t) * m_nOverlapAlloc);
}

int TDStretch::process(const int16_t* in, int nFrames, int16_t* out, int nOutBytes, int* pTaken)
{
    const int ch = m_nChannels;
    if (nFrames < 0 || !in)
        nFrames = 0;
    if ((int64_t)m_nInputCapacity < (int64_t)ch * ((int64_t)nFrames + m_nReadOffset + m_nInputCount)) {
        memmove(m_pInput, m_pInput + (int64_t)m_nReadOffset * ch, sizeof(int16_t) * (size_t)m_nInputCount * ch);
        // The tail mark is an index into the same buffer, so it has to move with the frames.
        m_nTailMark = std::max(m_nTailMark - m_nReadOffset, 0);
        m_nReadOffset = 0;
    }
    // What still does not fit stays with the caller.
    int nRoom = m_nInputCapacity / ch - m_nInputCount;
    if (nFrames > nRoom)
        nFrames = std::max(nRoom, 0);
    if (nFrames > 0) {
        memcpy(m_pInput + ((int64_t)m_nReadOffset + m_nInputCount) * ch, in, sizeof(int16_t) * (size_t)nFrames * ch);
        m_nInputCount += nFrames;
    }
    if (pTaken)
        *pTaken = nFrames;
    if (!out || nOutBytes <= 0)
        return 0;
    return processSequences(out, nOutBytes / (int)(sizeof(int16_t) * ch));
}

// Writes whole sequences while input and output room last. Each gives its faded start and its
// middle, and the last overlap is held back for the next fade: 256 + 3898 = 4154 frames for a
// sequence of 4410.
int TDStretch::processSequences(int16_t* out, int nOutFrames)
{
    const int ch = m_nChannels;
    const int ov = m_nOverlapLength;
    const int nPerSeq = m_nSeqLength - ov;
    int nWritten = 0;
    while (m_nInputCount >= m_nFramesNeeded && nWritten + nPerSeq <= nOutFrames) {
        const int16_t* r = m_pInput + (int64_t)m_nReadOffset * ch;
        int nOffset = seekBest(r);
        int16_t* o = out + (int64_t)nWritten * ch;
        const int16_t* src = r + (int64_t)nOffset * ch;
        if (ch == 2)
            mixStereo(src, o);
        else if (ch == 1)
            mixMono(src, o);
        else
            mixMulti(src, o);
        int nMid = m_nSeqLength - 2 * ov;
        if (nMid > 0)
            memcpy(o + (int64_t)ov * ch, src + (int64_t)ov * ch, sizeof(int16_t) * (size_t)nMid * ch);
        int nTail = m_nSeqLength - ov;
        memcpy(m_pOverlap, src + (int64_t)nTail * ch, sizeof(int16_t) * (size_t)ov * ch);
        // Marks the first input frame not yet written, where takeRest picks up.
        m_nTailMark = m_nReadOffset + nOffset + nTail;
        nWritten += nPerSeq;

        // Carrying the fraction keeps rounding from drifting: from 0, a skip of 100.25 gives 100
        // three times, then 101.
        m_fSkipFract += m_fNominalSkip;
        int nSkip = (int)m_fSkipFract;
        m_fSkipFract -= (float)nSkip;
        m_nReadOffset += nSkip;
        m_nInputCount -= nSkip;
    }
    return nWritten;
}

// Copies the input after the tail mark unstretched and empties the buffer. out needs room for
// those frames; if it is null they are dropped but still counted.
int TDStretch::takeRest(int16_t* out)
{
    int nEnd = m_nReadOffset + m_nInputCount;
    if (m_nTailMark == nEnd)
        return 0;
    int n = nEnd - m_nTailMark;
    if (n > 0 && out)
        memcpy(out, m_pInput + (int64_t)m_nTailMark * m_nChannels, sizeof(int16_t) * (size_t)n * m_nChannels);
    m_nReadOffset = 0;
    m_nTailMark = 0;
    m_nInputCount = 0;
    return n > 0 ? n : 0;
}
