// Tempo change of interleaved 16-bit PCM without pitch change, by
// waveform-similarity overlap-add. All per-sample work is integer.
#pragma once

#include <cstdint>

// Exact floor of the square root of a 32-bit value.
uint32_t IntSqrt(uint32_t n);
// Leading zero bits of a 32-bit value; 32 for 0.
int CountLeadingZeros(uint32_t n);
// The correlation kernels in use: 0 plain C++, 1 SSE2, 2 AVX2 where the CPU
// has it (the default). All give the same sums; tests compare them.
void TDStretchUseKernels(int level);

class TDStretch
{
public:
    TDStretch();

    // Correlation of the input at p with the overlap buffer, scaled by 1024
    // over the square root of the input's energy, which goes to *pNorm.
    virtual int64_t crossCorr(const int16_t* p, const int16_t* m, uint32_t* pNorm);
    // The same for p one frame after the last call, updating *pNorm.
    virtual int64_t crossCorrNext(const int16_t* p, const int16_t* m, uint32_t* pNorm);
    virtual int seekBestFull(const int16_t* p);
    virtual int seekBestQuick(const int16_t* p);
    virtual void mixStereo(const int16_t* in, int16_t* out);
    virtual void mixMono(const int16_t* in, int16_t* out);
    virtual void mixMulti(const int16_t* in, int16_t* out);
    virtual ~TDStretch();
    virtual void clear();
    // Appends nFrames input frames and writes whole sequences while they fit
    // in nOutBytes. Input that does not fit the input buffer is refused;
    // *pTaken (when given) tells how many frames were taken. Answers the
    // output frames written; call again with no input until it answers 0.
    virtual int process(const int16_t* in, int nFrames, int16_t* out, int nOutBytes, int* pTaken = nullptr);
    // Copies the held input not yet part of the output to out (which must hold
    // the held frames) and empties the input; answers the frames copied.
    virtual int takeRest(int16_t* out);

    void setParameters(int nSampleRate, int nSequenceMs, int nSeekWindowMs, int nOverlapMs);
    void queryParameters(int* pRate, int* pSequenceMs, int* pSeekWindowMs, int* pOverlapMs) const;
    // Ignores values that are not finite and above 0 (no endless zero skip).
    void setTempo(float fTempo);
    void setChannels(int nChannels);
    void setSeekMode(int nMode) { m_nSeekMode = nMode; }
    int getSeekMode() const { return m_nSeekMode; }
    int seekBest(const int16_t* p);
    void clearOverlap();
    // The score mixer's name for clear: drops held input and overlap.
    void clearInput() { clear(); }

    int getChannels() const { return m_nChannels; }
    float getTempo() const { return m_fTempo; }
    int getFramesNeeded() const { return m_nFramesNeeded; }
    int getSequenceLength() const { return m_nSeqLength; }
    int getSeekLength() const { return m_nSeekLength; }
    int getOverlapLength() const { return m_nOverlapLength; }
    int getDividerBits() const { return m_nDividerBits; }
    int getInputCount() const { return m_nInputCount; }
    int getWindow(int i) const { return (i >= 0 && i < m_nSeekLength) ? m_pWindow[i] : 0; }

    static const int kInputSamples = 0x50000;  // 163840 stereo frames

private:
    TDStretch(const TDStretch&) = delete;
    TDStretch& operator=(const TDStretch&) = delete;

    void calcSequence();
    void calcOverlap(int nOverlapMs);
    void setOverlapLength(int nLength, int nBits);
    void calcDerived();
    int processSequences(int16_t* out, int nOutFrames);

    int m_nChannels = 2;
    int m_nFramesNeeded = 0;
    float m_fTempo = 1.0f;
    int16_t* m_pOverlap = nullptr;
    int m_nOverlapLength = 0;
    int m_nSeekLength = 0;
    int m_nSeqLength = 0;
    int m_nDividerBits = 0;
    float m_fNominalSkip = 0.0f;
    float m_fSkipFract = 0.0f;
    int16_t* m_pInput = nullptr;
    int m_nReadOffset = 0;
    int m_nTailMark = 0;
    int m_nInputCount = 0;
    int m_nInputCapacity = kInputSamples;
    int32_t* m_pWindow = nullptr;
    int m_nSeekMode = 0;
    int m_nSampleRate = 44100;
    int m_nSequenceMs = 0;
    int m_nSeekWindowMs = 0;
    int m_nOverlapMs = 8;
    bool m_bAutoSeq = true;
    bool m_bAutoSeek = true;
    // Allocated size of the overlap buffer in samples.
    int m_nOverlapAlloc = 0;
};
