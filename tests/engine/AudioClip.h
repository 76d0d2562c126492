// Test-only reader: demuxes the audio of a file with libavformat into the
// project's packet records (until the media feeder exists), and helpers that
// look at played PCM.
#pragma once

#include <cstdlib>

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/player/CPlayBase.h"
#include "media/containers/BVPacket.h"

namespace testclip {

// Turns an audio file into the packets a player would receive and measures the PCM that comes out.
// Load demuxes the file into a Clip, and the push helpers replay it into a sink, normally as
// configuration, then data, then end. The packets they send borrow the clip's memory, so the clip
// must outlive whatever the sink keeps of them. StripSilence and ToneFreq work on the recorded
// output, the first to remove device gaps and the second to check the pitch.
struct Packet {
    std::vector<uint8_t> data;
    int64_t pts = 0;
};

// After Load, info.m_pConfig points into config. A copied Clip would still point at the original's
// bytes, so pass it by reference.
struct Clip {
    BVAudioInfo info;
    std::vector<uint8_t> config;
    std::vector<Packet> packets;
};

// Succeeds only if an audio stream was found and gave at least one packet. Packets are appended,
// so start with an empty Clip.
inline bool Load(const std::string& path, Clip& clip)
{
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0)
        return false;
    bool ok = avformat_find_stream_info(fmt, nullptr) >= 0;
    int idx = ok ? av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) : -1;
    if (idx >= 0) {
        AVStream* st = fmt->streams[idx];
        AVCodecParameters* par = st->codecpar;
        // The bytes are copied because closing the input frees the stream's own.
        clip.config.assign(par->extradata, par->extradata + par->extradata_size);
        // Any codec other than AAC or MP3 is labelled FLAC, so use only these three kinds of file.
        clip.info.m_nCodec = par->codec_id == AV_CODEC_ID_AAC ? BV_CODEC_AAC
                             : par->codec_id == AV_CODEC_ID_MP3 ? BV_CODEC_MP3
                                                                 : BV_CODEC_FLAC;
        clip.info.m_nSampleRate = par->sample_rate;
        clip.info.m_nChannels = par->ch_layout.nb_channels;
        clip.info.m_nBitsPerSample = 16;
        clip.info.m_nConfigLen = (int32_t)clip.config.size();
        clip.info.m_pConfig = clip.config.empty() ? nullptr : clip.config.data();
        AVPacket* pkt = av_packet_alloc();
        while (av_read_frame(fmt, pkt) >= 0) {
            if (pkt->stream_index == idx) {
                Packet p;
                p.data.assign(pkt->data, pkt->data + pkt->size);
                // Stream units become milliseconds: with a time base of 1/44100, a pts of 1024
                // becomes 23.
                p.pts = av_rescale_q(pkt->pts, st->time_base, AVRational{1, 1000});
                clip.packets.push_back(std::move(p));
            }
            // Packets of other streams are released here too, since av_read_frame hands over a
            // reference each time.
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
    }
    avformat_close_input(&fmt);
    return idx >= 0 && !clip.packets.empty();
}

inline void PushConfig(IBVData& sink, Clip& clip)
{
    // The format travels in m_pExtra; the packet has no payload of its own.
    BVPacket p;
    p.m_uFlags = BV_PKT_CONFIG;
    p.m_nStreamType = BV_STREAM_AUDIO;
    p.m_pExtra = &clip.info;
    sink.OnPacket(&p);
}

inline void PushData(IBVData& sink, Clip& clip, int64_t ptsOffset = 0)
{
    // The offset shifts the whole clip in time: with 5000, a packet at 23 ms goes out at 5023 ms.
    for (auto& d : clip.packets) {
        BVPacket p;
        p.m_pData = d.data.data();
        p.m_nLength = (int32_t)d.data.size();
        p.m_llPts = d.pts + ptsOffset;
        p.m_uFlags = BV_PKT_KEY;
        p.m_nStreamType = BV_STREAM_AUDIO;
        sink.OnPacket(&p);
    }
}

inline void PushEnd(IBVData& sink)
{
    // The end is marked by the flag alone, without data or a time.
    BVPacket p;
    p.m_uFlags = BV_PKT_END;
    p.m_nStreamType = BV_STREAM_AUDIO;
    sink.OnPacket(&p);
}

// Stereo s16 PCM with the device's silent gaps (runs of zero frames) removed.
inline std::vector<int16_t> StripSilence(const std::string& raw, size_t minRun = 32)
{
    // An odd last byte is dropped, since it is only half a sample.
    std::vector<int16_t> pcm(raw.size() / 2);
    if (!pcm.empty())
        memcpy(pcm.data(), raw.data(), pcm.size() * 2);
    std::vector<int16_t> out;
    size_t frames = pcm.size() / 2;
    size_t i = 0;
    while (i < frames) {
        size_t j = i;
        while (j < frames && pcm[2 * j] == 0 && pcm[2 * j + 1] == 0)
            ++j;
        // Short runs of zeros belong to the signal and are kept: with the default, 31 zero frames
        // stay and 32 are removed.
        if (j - i < minRun)
            out.insert(out.end(), pcm.begin() + 2 * i, pcm.begin() + 2 * j);
        // No zero frame was found at i, so one sounding frame is copied and j moves on; otherwise
        // the loop would never advance.
        if (j == i) {
            out.push_back(pcm[2 * i]);
            out.push_back(pcm[2 * i + 1]);
            ++j;
        }
        i = j;
    }
    return out;
}

// Dominant frequency of the first channel by rising zero crossings.
inline double ToneFreq(const std::vector<int16_t>& pcm, int channels, int rate)
{
    size_t frames = pcm.size() / channels;
    // A crossing needs two neighbouring frames, and this also avoids dividing by zero.
    if (frames < 2)
        return 0;
    int n = 0;
    for (size_t i = 1; i < frames; ++i)
        if (pcm[channels * (i - 1)] < 0 && pcm[channels * i] >= 0)
            ++n;
    // Crossings divided by the duration: 500 of them in 24000 frames at 48000 Hz give 1000 Hz.
    return n * (double)rate / (double)frames;
}

// Sets an environment variable for its lifetime (SDL reads its driver there).
class EnvVar
{
public:
    EnvVar(const char* name, const std::string& value) : m_strName(name)
    {
        // The old value is copied before setenv, which may invalidate the pointer. m_bHad keeps a
        // variable that was set but empty apart from one that was not set.
        const char* old = getenv(name);
        m_bHad = old != nullptr;
        if (old)
            m_strOld = old;
        setenv(name, value.c_str(), 1);
    }
    ~EnvVar()
    {
        if (m_bHad)
            setenv(m_strName.c_str(), m_strOld.c_str(), 1);
        else
            unsetenv(m_strName.c_str());
    }

private:
    std::string m_strName, m_strOld;
    bool m_bHad = false;
};

// A 16-bit stream description.
inline BVAudioInfo Info(int codec, int rate = 48000, int channels = 2)
{
    BVAudioInfo i;
    i.m_nCodec = codec;
    i.m_nSampleRate = rate;
    i.m_nChannels = channels;
    i.m_nBitsPerSample = 16;
    return i;
}

}  // namespace testclip
