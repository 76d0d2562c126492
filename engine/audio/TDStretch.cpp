/*
 * Stretches or shortens PCM in time by cross-fading sequences cut from one linear input buffer.
 * process appends input; once m_nFramesNeeded frames are held, processSequences asks seekBest for
 * the offset that best matches the tail saved in m_pOverlap, mixes the two, copies the middle and
 * saves the new tail. Output then grows by a fixed length while the read position moves by that
 * length times the tempo, which changes the duration. The parameter setters recompute the lengths
 * that search, mixing and buffering share.
 */
#include "engine/audio/TDStretch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

uint32_t IntSqrt(uint32_t n)
{
    // The correctly rounded double root of a 32-bit value never reaches the
    // next integer (its distance to it is far above the rounding step), so
    // truncating it is the exact floor.
    return (uint32_t)std::sqrt((double)n);
}

int CountLeadingZeros(uint32_t n)
{
    if (n == 0)
        return 32;
    return __builtin_clz(n);
}

namespace {
// The correlation sums. Each pair of neighbouring samples gives one 32-bit
// sum of two products that wraps as 32-bit arithmetic does (exactly what
// the packed multiply-add instruction computes), shifted right by the
// divider bits: arithmetic for the correlation, logical for the energy.
// Both counts are multiples of 16 samples (the overlap is a power of two
// of at least 16 frames), so the vector loops have no remainder.

inline int32_t PairSum(int a0, int b0, int a1, int b1)
{
    // Each product fits an int, but four samples of -32768 sum to 2^31; adding as unsigned wraps
    // that to INT32_MIN without signed overflow.
    return (int32_t)((uint32_t)(a0 * b0) + (uint32_t)(a1 * b1));
}

inline uint32_t PairSquares(int a0, int a1)
{
    return (uint32_t)(a0 * a0) + (uint32_t)(a1 * a1);
}

int64_t CorrSumScalar(const int16_t* p, const int16_t* m, int n, int bits)
{
    int64_t corr = 0;
    for (int i = 0; i + 1 < n; i += 2)
        corr += PairSum(p[i], m[i], p[i + 1], m[i + 1]) >> bits;
    return corr;
}

uint32_t NormSumScalar(const int16_t* p, int n, int bits)
{
    uint32_t norm = 0;
    for (int i = 0; i + 1 < n; i += 2)
        norm += PairSquares(p[i], p[i + 1]) >> bits;
    return norm;
}

#if defined(__SSE2__)
// A lane adds at most 2^bits shifted pair sums (each within +-2^(31-bits))
// before it is widened to 64 bits, so the 32-bit lane sums never wrap.
inline __m128i Widen64(__m128i acc32)
{
    // SSE2 has no sign-extending widen, so the upper halves are built by hand: for -5 the shift
    // gives all ones, and the interleaved pair is a 64-bit -5.
    __m128i sign = _mm_srai_epi32(acc32, 31);
    return _mm_add_epi64(_mm_unpacklo_epi32(acc32, sign), _mm_unpackhi_epi32(acc32, sign));
}

inline int64_t Sum64(__m128i v)
{
    int64_t lanes[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), v);
    return lanes[0] + lanes[1];
}

inline uint32_t Sum32(__m128i v)
{
    uint32_t lanes[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), v);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

int64_t CorrSumSse2(const int16_t* p, const int16_t* m, int n, int bits)
{
    const __m128i shift = _mm_cvtsi32_si128(bits);
    // Every pass adds one pair sum to each lane, so 8 << bits samples make 2^bits additions: with
    // 7 bits, 1024 samples and 128 additions. The cap at 20 keeps the shift inside an int.
    const int chunk = 8 << std::min(bits, 20);  // samples per lane-safe run
    __m128i total = _mm_setzero_si128();
    for (int start = 0; start < n; start += chunk) {
        const int stop = std::min(n, start + chunk);
        __m128i acc = _mm_setzero_si128();
        for (int i = start; i < stop; i += 8) {
            __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + i));
            acc = _mm_add_epi32(acc, _mm_sra_epi32(_mm_madd_epi16(a, b), shift));
        }
        total = _mm_add_epi64(total, Widen64(acc));
    }
    return Sum64(total);
}

uint32_t NormSumSse2(const int16_t* p, int n, int bits)
{
    const __m128i shift = _mm_cvtsi32_si128(bits);
    __m128i acc = _mm_setzero_si128();  // sums modulo 2^32, as the scalar form
    for (int i = 0; i < n; i += 8) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        acc = _mm_add_epi32(acc, _mm_srl_epi32(_mm_madd_epi16(a, a), shift));
    }
    return Sum32(acc);
}

// The target attribute allows AVX2 in this function alone, so it may run only after MakeKernels
// has checked the CPU.
__attribute__((target("avx2"))) int64_t CorrSumAvx2(const int16_t* p, const int16_t* m, int n, int bits)
{
    const __m128i shift = _mm_cvtsi32_si128(bits);
    const int chunk = 16 << std::min(bits, 20);
    __m256i total = _mm256_setzero_si256();
    for (int start = 0; start < n; start += chunk) {
        const int stop = std::min(n, start + chunk);
        __m256i acc = _mm256_setzero_si256();
        for (int i = start; i < stop; i += 16) {
            __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
            __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + i));
            acc = _mm256_add_epi32(acc, _mm256_sra_epi32(_mm256_madd_epi16(a, b), shift));
        }
        total = _mm256_add_epi64(total, _mm256_cvtepi32_epi64(_mm256_castsi256_si128(acc)));
        total = _mm256_add_epi64(total, _mm256_cvtepi32_epi64(_mm256_extracti128_si256(acc, 1)));
    }
    return Sum64(_mm_add_epi64(_mm256_castsi256_si128(total), _mm256_extracti128_si256(total, 1)));
}

__attribute__((target("avx2"))) uint32_t NormSumAvx2(const int16_t* p, int n, int bits)
{
    const __m128i shift = _mm_cvtsi32_si128(bits);
    __m256i acc = _mm256_setzero_si256();
    for (int i = 0; i < n; i += 16) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        acc = _mm256_add_epi32(acc, _mm256_srl_epi32(_mm256_madd_epi16(a, a), shift));
    }
    return Sum32(_mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1)));
}
#endif

using CorrSumFn = int64_t (*)(const int16_t*, const int16_t*, int, int);
using NormSumFn = uint32_t (*)(const int16_t*, int, int);

// step is the number of samples one pass of both loops loads; a count that is no multiple of it
// would make the vector forms read past the end.
struct CorrKernels {
    CorrSumFn corr = CorrSumScalar;
    NormSumFn norm = NormSumScalar;
    int step = 2;  // sample counts that are a multiple of this take the kernels
};

CorrKernels MakeKernels(int level)
{
    CorrKernels c;
#if defined(__SSE2__)
    if (level >= 1)
        c = {CorrSumSse2, NormSumSse2, 8};
    __builtin_cpu_init();
    if (level >= 2 && __builtin_cpu_supports("avx2"))
        c = {CorrSumAvx2, NormSumAvx2, 16};
#else
    (void)level;
#endif
    return c;
}

CorrKernels& Kernels()
{
    static CorrKernels k = MakeKernels(2);
    return k;
}

// Whole groups of four samples, as the search has always counted them.
inline int64_t CorrSum(const int16_t* p, const int16_t* m, int n, int bits)
{
    n &= ~3;
    const CorrKernels& k = Kernels();
    return n % k.step == 0 ? k.corr(p, m, n, bits) : CorrSumScalar(p, m, n, bits);
}

inline uint32_t NormSum(const int16_t* p, int n, int bits)
{
    n &= ~3;
    const CorrKernels& k = Kernels();
    return n % k.step == 0 ? k.norm(p, n, bits) : NormSumScalar(p, n, bits);
}

inline int64_t ScaleCorr(int64_t corr, uint32_t norm)
{
    // Silence has zero energy, so the divisor falls back to 1. Otherwise corr 5000 with norm 10000
    // gives 5000 * 1024 / 100 = 51200.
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

// Switches the table shared by every TDStretch object. It is replaced without a lock, so call this
// while no stretcher is running.
void TDStretchUseKernels(int level)
{
    Kernels() = MakeKernels(level);
}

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

// Zero or below keeps the sample rate and overlap. For the sequence and seek window a positive
// value fixes the length, 0 lets calcSequence derive it from the tempo, and a negative value keeps
// the current mode.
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
    // The sequence may not be shorter than two overlaps, so it is computed again once calcOverlap
    // has set the new one; calcDerived reads both and comes last.
    calcSequence();
    calcDerived();
}

void TDStretch::queryParameters(int* pRate, int* pSequenceMs, int* pSeekWindowMs, int* pOverlapMs) const
{
    if (pRate)
        *pRate = m_nSampleRate;
    // An automatic length is reported as 0, so passing the values back to setParameters restores
    // the same mode.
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
    // The overlap buffer is sized in samples, so a length of 0 makes setOverlapLength see growth
    // and allocate for the new channel count. The -1 arguments keep the other settings.
    m_nOverlapLength = 0;
    setParameters(m_nSampleRate, -1, -1, -1);
}

void TDStretch::calcDerived()
{
    // Each sequence writes its length less one overlap and consumes that times the tempo. At 44100
    // Hz, tempo 2, automatic lengths and 8 ms overlap: 2205 - 256 = 1949 frames out for 3898 in.
    m_fNominalSkip = (float)(m_nSeqLength - m_nOverlapLength) * m_fTempo;
    int nNeed = m_nOverlapLength + (int)(m_fNominalSkip + 0.5f);
    // Covers both the read from the last seek offset and the skip afterwards: max(256 + 3898,
    // 2205) + 661 = 4815 frames in that example.
    m_nFramesNeeded = std::max(nNeed, m_nSeqLength) + m_nSeekLength;
}

void TDStretch::calcSequence()
{
    if (m_bAutoSeq) {
        // Slower tempos get longer sequences: tempo 1 gives 100 ms, 0.5 and below stay at 125 ms,
        // 2 and above at 50 ms. The seek window falls from 25 to 15 ms over the same range.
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
        // x runs from -1 at the first offset to 0 in the middle, so weights rise from 24576 to
        // 32768 and fall again; equally good matches are decided in favour of the centre.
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
        // Rounds to the nearest power of two: k starts as the floor of the base-2 logarithm and
        // goes up by one from 1.5 times that power on. 352 frames (8 ms at 44100 Hz) become 256,
        // 384 (at 48000 Hz) become 512.
        k = 31 - CountLeadingZeros(u);
        uint32_t half = k > 0 ? (1u << (k - 1)) : 0;
        if (((u + half) >> k) > 1)
            ++k;
    }
    // Holds the overlap at 16 to 1024 frames and turns the -1 of a zero length into 16. The
    // divider bits are one less than the exponent, which the mixers' shift depends on.
    k = std::clamp(k, 4, 10);
    setOverlapLength(1 << k, k - 1);
}

void TDStretch::setOverlapLength(int nLength, int nBits)
{
    int nOld = m_nOverlapLength;
    m_nOverlapLength = nLength;
    m_nDividerBits = nBits;
    // A shorter overlap keeps the larger buffer and its contents. A new buffer holds zeros, so the
    // next sequence fades in from silence.
    if (nLength > nOld) {
        delete[] m_pOverlap;
        m_nOverlapAlloc = nLength * m_nChannels;
        m_pOverlap = new int16_t[m_nOverlapAlloc]();
    }
}

int64_t TDStretch::crossCorr(const int16_t* p, const int16_t* m, uint32_t* pNorm)
{
    const int nCount = m_nOverlapLength * m_nChannels;
    const int bits = m_nDividerBits;
    if (nCount <= 0) {
        if (pNorm)
            *pNorm = 0;
        return 0;
    }
    int64_t corr = CorrSum(p, m, nCount, bits);
    uint32_t norm = NormSum(p, nCount, bits);
    if (pNorm)
        *pNorm = norm;
    return ScaleCorr(corr, norm);
}

int64_t TDStretch::crossCorrNext(const int16_t* p, const int16_t* m, uint32_t* pNorm)
{
    const int nCount = m_nOverlapLength * m_nChannels;
    const int bits = m_nDividerBits;
    // *pNorm must hold the energy one frame back, so offsets are visited in order. The squares of
    // the frame before p drop out and those of the new last frame come in; p therefore needs a
    // readable frame in front of it.
    uint32_t norm = *pNorm;
    for (int j = 1; j <= m_nChannels; ++j)
        norm -= (uint32_t)(p[-j] * p[-j]) >> bits;
    int64_t corr = nCount > 0 ? CorrSum(p, m, nCount, bits) : 0;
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
        // The + 1 lets the window decide when nothing correlates: in silence each score is just
        // the weight, so a 970-frame window picks offset 485 rather than 0. Of equal scores the
        // earliest stays.
        int64_t score = ((int64_t)(int32_t)c + 1) * m_pWindow[i];
        if (score > nBestScore) {
            nBestScore = score;
            nBest = i;
        }
    }
    return nBest;
}

int TDStretch::seekBestQuick(const int16_t* p)
{
    // Coarse to fine: steps of 62 frames, then 25, 5 and 1 around the best offset so far, at most
    // 47 correlations. Offset 124 stands unless a score exceeds the starting value.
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

void TDStretch::mixStereo(const int16_t* in, int16_t* out)
{
    // Linear cross-fade from the saved tail to the new input. The weights add up to n, which is 1
    // << sh, so the shift is the division: with n = 256 and i = 64, input 1000 and tail 200 give
    // (64000 + 38400) >> 8 = 400.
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
    // Held data moves to the front only when the new frames would run past the end. For stereo
    // that is 163840 frames: 160000 read, 3000 held and 1000 new trigger it.
    if ((int64_t)m_nInputCapacity < (int64_t)ch * ((int64_t)nFrames + m_nReadOffset + m_nInputCount)) {
        memmove(m_pInput, m_pInput + (int64_t)m_nReadOffset * ch, sizeof(int16_t) * (size_t)m_nInputCount * ch);
        // The tail mark indexes the same buffer and shifts along. At high tempo it can lie before
        // the read offset, in frames already dropped, hence the floor of 0.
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

int TDStretch::processSequences(int16_t* out, int nOutFrames)
{
    const int ch = m_nChannels;
    const int ov = m_nOverlapLength;
    const int nPerSeq = m_nSeqLength - ov;
    int nWritten = 0;
    // Only whole sequences are written. At 44100 Hz, tempo 1 and default lengths each needs 4154
    // free output frames, so a smaller buffer yields 0.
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
        // Marks the first frame not yet written, where takeRest resumes; it must be computed
        // before the read offset moves below.
        m_nTailMark = m_nReadOffset + nOffset + nTail;
        nWritten += nPerSeq;

        // The fraction is carried so that rounding does not add up: a skip of 4326.3 frames steps
        // 4326 three times, then 4327.
        m_fSkipFract += m_fNominalSkip;
        int nSkip = (int)m_fSkipFract;
        m_fSkipFract -= (float)nSkip;
        m_nReadOffset += nSkip;
        m_nInputCount -= nSkip;
    }
    return nWritten;
}

int TDStretch::takeRest(int16_t* out)
{
    int nEnd = m_nReadOffset + m_nInputCount;
    if (m_nTailMark == nEnd)
        return 0;
    // Counts from the tail mark, not the read offset, because frames between the two are already
    // in the output. A null out still empties the input.
    int n = nEnd - m_nTailMark;
    if (n > 0 && out)
        memcpy(out, m_pInput + (int64_t)m_nTailMark * m_nChannels, sizeof(int16_t) * (size_t)n * m_nChannels);
    m_nReadOffset = 0;
    m_nTailMark = 0;
    m_nInputCount = 0;
    return n > 0 ? n : 0;
}
