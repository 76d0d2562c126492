/*
 * Turns what libavformat can open into timed packets for the sink. OpenSelf chooses between a file
 * object behind I/O callbacks and libavformat's own opening, then picks the best streams and
 * announces them. After that, each PullNext call reads one packet, works out its time in
 * milliseconds and passes it on. PullNext, Seek, SelectAudioTrack and ReadPacket share one format
 * context with a single read position, so they take m_mtxSource. If a local resource shows no
 * duration, FillSeek finds it by reading the data through a second context, so playback keeps its
 * place.
 */
#include "media/containers/CSourceFmp.h"

extern "C" {
#include <libavcodec/vorbis_parser.h>
}

#include <chrono>
#include <cstring>
#include <thread>

#include "foundation/BVLog.h"
#include "foundation/CBaseFile.h"
#include "foundation/CBaseInst.h"
#include "media/net/CHttpFile.h"
#include "media/net/CSmbaFile.h"

namespace {
const int64_t kNoTimePtsStep = 40;   // ms added when a packet has no time at all
}

CSourceFmp::CSourceFmp(CBaseInst* pInst, IBVData* pSink) : CSourceBase(pInst, pSink)
{
    SetName("CSourceFmp");
}

CSourceFmp::~CSourceFmp()
{
    // The duration scan uses this object, its path and m_pFormat, so it is stopped before any of
    // them is released.
    StopFillSeek();
    // The configuration bytes belong to libavformat's codec parameters.
    m_stVideoInfo.m_pConfig = nullptr;
    m_stAudioInfo.m_pConfig = nullptr;
    // With AVFMT_FLAG_CUSTOM_IO set, closing the input leaves the I/O context alone, so that is
    // freed separately below.
    if (m_pFormat)
        avformat_close_input(&m_pFormat);
    if (m_pIo) {
        // libavformat may have swapped the buffer for another one, so it is freed through the
        // context and not through a remembered pointer.
        av_freep(&m_pIo->buffer);
        avio_context_free(&m_pIo);
    } else {
        // Still set here only if OpenSelf allocated the buffer but never got an I/O context to
        // take it over.
        av_freep(&m_pIoBuffer);
    }
    av_packet_free(&m_pPacket);
    av_packet_free(&m_pReadPacket);
    av_vorbis_parse_free(&m_pVorbisParse);
    // The I/O callbacks read from m_pFile, so it goes after the contexts that could call them.
    delete m_pFile;
}

// An id without its own constant maps to BV_CODEC_FFMPEG, so the mapping never fails. The stream
// pointer stored beside it in the stream info still identifies the real codec.
int32_t CSourceFmp::MapVideoCodec(int nId)
{
    switch (nId) {
    case AV_CODEC_ID_H264: return BV_CODEC_H264;
    case AV_CODEC_ID_HEVC: return BV_CODEC_HEVC;
    case AV_CODEC_ID_AV1: return BV_CODEC_AV1;
    default: return BV_CODEC_FFMPEG;
    }
}

int32_t CSourceFmp::MapAudioCodec(int nId)
{
    switch (nId) {
    case AV_CODEC_ID_AAC: return BV_CODEC_AAC;
    case AV_CODEC_ID_MP3: return BV_CODEC_MP3;
    default: return BV_CODEC_FFMPEG;
    }
}

// PullNext uses this as its filter for subtitles: a stream with any other subtitle codec, such as
// a bitmap one, is dropped.
bool CSourceFmp::IsTextSubtitle(int nId)
{
    return nId == AV_CODEC_ID_TEXT || nId == AV_CODEC_ID_SSA || nId == AV_CODEC_ID_SRT ||
           nId == AV_CODEC_ID_SUBRIP || nId == AV_CODEC_ID_ASS || nId == AV_CODEC_ID_MOV_TEXT;
}

const char* CSourceFmp::ProtocolWhitelist(const char* pUrl)
{
    if (pUrl && (strncmp(pUrl, "rtsp://", 7) == 0 || strncmp(pUrl, "rtmp://", 7) == 0))
        return "rtsp,rtmp,rtp,udp,tcp,tls";
    return "file";
}

bool CSourceFmp::IsLocal(const std::string& u)
{
    return u.compare(0, 7, "file://") == 0 || (u.size() > 1 && u[1] == ':') ||
           (!u.empty() && (u[0] == '/' || u[0] == '\\'));
}

// The result is at least 1, so untimed packets always move forward. Without a packet duration,
// video at 30000/1001 fps gives 1000 * 1001 / 30000 = 33 ms, and audio with 1024 samples per frame
// at 48000 Hz gives 21 ms.
int64_t CSourceFmp::NoTimeStep(const AVPacket* pk, const AVStream* st)
{
    if (pk && pk->duration > 0) {
        // A duration that rounds down to 0 ms would stop the clock, so it falls through to the
        // frame rate.
        int64_t d = ToMs(pk->duration, st);
        if (d > 0)
            return d;
    }
    if (st && st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        AVRational r = st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0 ? st->avg_frame_rate : st->r_frame_rate;
        // A rate of 1000 or more leaves no usable whole-millisecond step and ends at the 40 ms
        // default.
        if (r.num > 0 && r.den > 0 && av_q2d(r) < 1000.0)
            return std::max<int64_t>(1, av_rescale(1000, r.den, r.num));
    }
    if (st && st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && st->codecpar->frame_size > 0 &&
        st->codecpar->sample_rate > 0)
        return std::max<int64_t>(1, int64_t(st->codecpar->frame_size) * 1000 / st->codecpar->sample_rate);
    return kNoTimePtsStep;
}

// Example: 180000 in a 1/90000 time base becomes 2000 ms. AV_NOPTS_VALUE would be scaled like an
// ordinary number, so callers test for it first. A missing stream or a zero denominator gives 0.
int64_t CSourceFmp::ToMs(int64_t v, const AVStream* st)
{
    if (!st || st->time_base.den == 0)
        return 0;
    return av_rescale_q(v, st->time_base, AVRational{1, 1000});
}

// libavformat calls plain functions, so this and the next two callbacks cast the opaque pointer
// back to the source and go on to its virtual methods, which a subclass can replace.
int CSourceFmp::IoRead(void* pOpaque, uint8_t* pBuf, int nSize)
{
    return static_cast<CSourceFmp*>(pOpaque)->ReadIo(pBuf, nSize);
}

int CSourceFmp::IoWrite(void* pOpaque, BV_AVIO_WRITE_CONST uint8_t* pBuf, int nSize)
{
    return static_cast<CSourceFmp*>(pOpaque)->WriteIo(pBuf, nSize);
}

int64_t CSourceFmp::IoSeek(void* pOpaque, int64_t llOffset, int nWhence)
{
    return static_cast<CSourceFmp*>(pOpaque)->SeekIo(llOffset, nWhence);
}

// libavformat polls this during blocking operations, and 1 makes it give up. Without a stop query
// nothing is interrupted from here.
int CSourceFmp::Interrupt(void* pOpaque)
{
    CSourceFmp* pThis = static_cast<CSourceFmp*>(pOpaque);
    return pThis->m_fnStopping && pThis->m_fnStopping() ? 1 : 0;
}

// libavformat expects an error code at the end of the data, not 0, so both an empty read and a
// failed one become AVERROR_EOF. A read error therefore looks like the end of the file.
int32_t CSourceFmp::ReadIo(uint8_t* pBuffer, int32_t nSize)
{
    if (!m_pFile)
        return AVERROR_EOF;
    int n = m_pFile->Read(pBuffer, nSize);
    return n < 1 ? AVERROR_EOF : n;
}

// The I/O context is created for reading (write flag 0), so there is no output to handle.
int32_t CSourceFmp::WriteIo(const uint8_t*, int32_t) { return 0; }

int64_t CSourceFmp::SeekIo(int64_t llOffset, int32_t nWhence)
{
    // AVSEEK_SIZE is a question about the size and must not move the file. The answer is the
    // length taken when the file was opened.
    if (nWhence == AVSEEK_SIZE)
        return m_llLength;
    if (!m_pFile)
        return -1;
    if (nWhence == SEEK_SET || nWhence == SEEK_CUR || nWhence == SEEK_END)
        return m_pFile->Seek(llOffset, nWhence);
    return 0;
}

// The URL's form decides who reads it, and the order of the tests matters: an http link that
// contains ".h264" goes to the HTTP file because that prefix is tested first. After a failure, the
// members set so far stay in place and the destructor releases them.
int32_t CSourceFmp::OpenSelf(const char* pUrl)
{
    if (!pUrl)
        return BV_ERR_BADARG;
    std::string u = pUrl;
    bool own = false;   // libavformat opens the URL itself
    if (u.compare(0, 6, "smb://") == 0) {
        // The SMB file holds no stdio handle: its own answer says whether it opened.
        CSmbaFile* f = new CSmbaFile();
        if (f->Open(pUrl, true) != 0) {
            delete f;
            return BV_ERR_FAILED;
        }
        m_pFile = f;
        m_llLength = f->GetLength();
    } else if (!m_pFile) {
        if (u.compare(0, 4, "http") == 0 || u.compare(0, 4, "wdav") == 0) {
            CHttpFile* f = new CHttpFile(m_pBaseInst);
            f->Open(pUrl, true);
            // Stored before the length is checked, so the destructor also deletes a file whose
            // open failed.
            m_pFile = f;
            m_llLength = f->GetLength();
            if (m_llLength <= 0)
                return BV_ERR_FAILED;
        } else if (u.compare(0, 7, "rtsp://") == 0 || u.compare(0, 7, "rtmp://") == 0 ||
                   u.find(".hevc") != std::string::npos || u.find(".h265") != std::string::npos ||
                   u.find(".265") != std::string::npos || u.find(".h264") != std::string::npos ||
                   u.find(".264") != std::string::npos) {
            own = true;
        } else {
            std::string path = u.compare(0, 7, "file://") == 0 ? u.substr(7) : u;
            CBaseFile* f = new CBaseFile(path.c_str(), true, 0);
            if (!f->IsOpen()) {
                delete f;
                return BV_ERR_FAILED;
            }
            m_pFile = f;
            m_llLength = f->GetLength();
        }
    } else {
        // A file object that is already present is used again; only its length is read anew.
        m_llLength = m_pFile->GetLength();
    }
    AVDictionary* opts = nullptr;
    m_pFormat = avformat_alloc_context();
    if (!m_pFormat)
        return BV_ERR_FAILED;
    // Set before the open call, because opening and probing can themselves block on a silent
    // server.
    m_pFormat->interrupt_callback.callback = Interrupt;
    m_pFormat->interrupt_callback.opaque = this;
    // Containers that store only decode times (AVI, program streams) get
    // presentation times from libavformat: decode order would put the pictures
    // after B-frames behind their time, and the renderer would drop them.
    m_pFormat->flags |= AVFMT_FLAG_GENPTS;
    if (m_pFile) {
        if (!m_pIoBuffer)
            m_pIoBuffer = (uint8_t*)av_malloc(m_nIoBufferSize);
        if (!m_pIoBuffer)
            return BV_ERR_FAILED;
        m_pIo = avio_alloc_context(m_pIoBuffer, m_nIoBufferSize, 0, this, IoRead, IoWrite, IoSeek);
        if (!m_pIo)
            return BV_ERR_FAILED;
        m_pIoBuffer = nullptr;   // the I/O context owns it now (and may replace it)
        m_pFormat->pb = m_pIo;
        m_pFormat->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    // libavformat opens nothing by itself beyond what the link needs.
    std::string path = own && u.compare(0, 7, "file://") == 0 ? u.substr(7) : u;
    av_dict_set(&opts, "protocol_whitelist", own ? ProtocolWhitelist(pUrl) : "", 0);
    // With a file object the data comes through pb and no name is passed. If opening fails,
    // avformat_open_input frees the context and sets m_pFormat to null, so a later PullNext
    // answers BV_ERR_STATE.
    int rc = avformat_open_input(&m_pFormat, m_pFile ? nullptr : path.c_str(), nullptr, &opts);
    av_dict_free(&opts);
    if (rc < 0) {
        BVLOGW("It open file %s failed!", pUrl);
        return BV_ERR_FAILED;
    }
    if (avformat_find_stream_info(m_pFormat, nullptr) < 0)
        return BV_ERR_FAILED;
    // Ogg needs its own handling of audio times, see AudioTimeByDuration and AudioDuration.
    m_bOgg = m_pFormat->iformat && m_pFormat->iformat->name && strstr(m_pFormat->iformat->name, "ogg");
    m_pPacket = av_packet_alloc();
    m_pReadPacket = av_packet_alloc();
    if (!m_pPacket || !m_pReadPacket)
        return BV_ERR_FAILED;

    m_nVideoIndex = av_find_best_stream(m_pFormat, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (m_nVideoIndex >= 0) {
        AVStream* st = m_pVideoStream = m_pFormat->streams[m_nVideoIndex];
        if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
            m_llDuration = ToMs(st->duration, st);
        AVCodecParameters* cp = st->codecpar;
        m_stVideoInfo.m_nCodec = MapVideoCodec(cp->codec_id);
        m_stVideoInfo.m_nWidth = cp->width;
        m_stVideoInfo.m_nHeight = cp->height;
        // The configuration is borrowed from the codec parameters and is valid only while
        // m_pFormat stays open.
        m_stVideoInfo.m_pConfig = cp->extradata;
        m_stVideoInfo.m_nConfigLen = cp->extradata_size;
        m_stVideoInfo.m_pStream = st;
        AnnounceStream(BV_STREAM_VIDEO);
    } else {
        // av_find_best_stream reports a missing stream with various negative codes. They all
        // become -1, which equals no packet's stream index.
        m_nVideoIndex = -1;
    }
    m_nAudioIndex = av_find_best_stream(m_pFormat, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (m_nAudioIndex >= 0) {
        AVStream* st = m_pAudioStream = m_pFormat->streams[m_nAudioIndex];
        // The longer of the two streams wins: video of 60000 ms with audio of 60023 ms gives
        // 60023.
        if (st->duration != AV_NOPTS_VALUE && ToMs(st->duration, st) > m_llDuration)
            m_llDuration = ToMs(st->duration, st);
        AVCodecParameters* cp = st->codecpar;
        m_stAudioInfo.m_nCodec = MapAudioCodec(cp->codec_id);
        m_stAudioInfo.m_nSampleRate = cp->sample_rate;
        m_stAudioInfo.m_nChannels = cp->ch_layout.nb_channels;
        m_stAudioInfo.m_nBitsPerSample = 16;
        m_stAudioInfo.m_pConfig = cp->extradata;
        m_stAudioInfo.m_nConfigLen = cp->extradata_size;
        m_stAudioInfo.m_pStream = st;
        AnnounceStream(BV_STREAM_AUDIO);
    } else {
        m_nAudioIndex = -1;
    }
    // The index is merely reported. PullNext does not compare against it and passes on packets of
    // every text subtitle stream.
    m_nSubIndex = av_find_best_stream(m_pFormat, AVMEDIA_TYPE_SUBTITLE, -1, -1, nullptr, 0);
    if (m_nSubIndex >= 0)
        m_pSubStream = m_pFormat->streams[m_nSubIndex];
    else
        m_nSubIndex = -1;
    if (m_llDuration <= 0) {
        int64_t d = m_pFormat->duration;
        // The container's duration is in microseconds: 5400000 becomes 5400 ms, and less than one
        // millisecond either way counts as unknown.
        m_llDuration = (d == AV_NOPTS_VALUE || (d > -1000 && d < 1000)) ? 0 : d / 1000;
    }
    bool missing = m_llDuration <= 0;
    // 1 ms stands for an unknown length. Seek ignores requests while the duration is 0 or less, so
    // this value keeps it working for sources that cannot be scanned.
    if (missing)
        m_llDuration = 1;
    m_nAudioCount = 0;
    for (unsigned i = 0; i < m_pFormat->nb_streams; i++) {
        if (m_pFormat->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        // Track numbers count audio streams only. With video, audio, subtitle, audio, stream 3 is
        // track 1.
        if ((int)i == m_nAudioIndex)
            m_nAudioTrack = m_nAudioCount.load();
        m_nAudioCount++;
    }
    if (missing && IsLocal(u)) {
        m_strScanPath = u.compare(0, 7, "file://") == 0 ? u.substr(7) : u;
        m_bScanOwn = own;
        // Back to 0 until the scan reports, which makes Seek do nothing in the meantime.
        m_llDuration = 0;
        StartFillSeek();
        // A start position needs a working Seek, so the open waits here in 5 ms steps. FillSeek
        // ends the wait with a duration of at least 1, or a stop does.
        if (m_llStartPos > 0)
            while (m_llDuration <= 0 && !IsFillSeekStopped())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_bEnd = false;
    return BV_OK;
}

uint32_t CSourceFmp::GetSpeed(int32_t nWindowMs)
{
    return m_pFile ? (uint32_t)m_pFile->GetSpeed(nWindowMs) : 0;
}

// Each call handles at most one packet. BV_ERR_MOREDATA is the normal answer after one,
// BV_ERR_AGAIN means it was dropped, and BV_ERR_EOS is repeated until a seek. The bytes given to
// the sink belong to m_pPacket and last until the next call clears it.
int32_t CSourceFmp::PullNext(std::string*, void**, int32_t*)
{
    if (!m_pFormat || !m_pPacket)
        return BV_ERR_STATE;
    if (m_bEnd)
        return BV_ERR_EOS;
    std::lock_guard<BVRecursiveMutex> lock(m_mtxSource);
    av_packet_unref(m_pPacket);
    if (av_read_frame(m_pFormat, m_pPacket) < 0) {
        // A read error or an interrupted read ends the stream just as its real end does. Seek
        // clears the flag.
        m_bEnd = true;
        SendEndMarkers();
        return BV_ERR_EOS;
    }
    AVPacket* pk = m_pPacket;
    AVStream* st = m_pFormat->streams[pk->stream_index];
    int64_t pts, dur = pk->duration > 0 ? ToMs(pk->duration, st) : 0;
    // Some containers reveal streams while they are being read, so the table grows here and is not
    // sized once at open.
    if (m_vStreamPts.size() < m_pFormat->nb_streams)
        m_vStreamPts.resize(m_pFormat->nb_streams, INT64_MIN);
    int64_t& llStreamPts = m_vStreamPts[pk->stream_index];
    if (pk->stream_index == m_nAudioIndex && pk->size <= 0) {
        // An empty Ogg packet carries nothing, yet libavformat counts it as a
        // whole frame: from here on the stream's times follow its durations.
        m_bAudioByDuration = m_bOgg;
        return BV_ERR_MOREDATA;
    }
    int64_t llAudioTb = AV_NOPTS_VALUE;
    // The stream's first audio packet also takes this path, because its own time may need
    // correcting against the stream's start.
    if (pk->stream_index == m_nAudioIndex && (m_bAudioByDuration || llStreamPts == INT64_MIN)) {
        llAudioTb = AudioTimeByDuration(pk, st, llStreamPts == INT64_MIN);
        pts = ToMs(llAudioTb, st);
    } else if (pk->pts == AV_NOPTS_VALUE && pk->dts == AV_NOPTS_VALUE) {
        // Follow the stream's own previous time, by its own step: a fixed
        // 40 ms runs ahead of 30 fps pictures and the next real time goes back.
        int64_t llPrev = llStreamPts != INT64_MIN ? llStreamPts : m_llLastPts;
        pts = llPrev + NoTimeStep(pk, st);
    } else {
        pts = ToMs(pk->pts != AV_NOPTS_VALUE ? pk->pts : pk->dts, st);
    }
    if (pk->stream_index == m_nAudioIndex) {
        if (llAudioTb == AV_NOPTS_VALUE)
            llAudioTb = pk->pts != AV_NOPTS_VALUE ? pk->pts : pk->dts;
        int64_t llDuration = AudioDuration(pk, st);
        // The end of this packet in stream units: 96000 plus 1024 samples makes the next start
        // 97024. Without a usable duration there is no prediction, and the next packet falls back
        // to its own time.
        m_llAudioNext = llDuration > 0 && llAudioTb != AV_NOPTS_VALUE ? llAudioTb + llDuration : AV_NOPTS_VALUE;
        m_bAudioAfterSeek = false;
    } else if (pk->stream_index == m_nVideoIndex && m_bAudioAfterSeek && m_llAudioAnchorMs == INT64_MIN) {
        m_llAudioAnchorMs = pts;
    }
    // Recorded before the packet is filtered, so an audio track that is not playing keeps its time
    // for a later switch.
    llStreamPts = pts;
    BVPacket& out = m_stPacket;
    out = BVPacket();
    out.m_pOwner = this;
    if (pk->stream_index == m_nVideoIndex) {
        out.m_nStreamType = BV_STREAM_VIDEO;
        out.m_uFlags = pk->flags == AV_PKT_FLAG_KEY ? BV_PKT_KEY : 0;
    } else if (pk->stream_index == m_nAudioIndex) {
        out.m_nStreamType = BV_STREAM_AUDIO;
        out.m_uFlags = BV_PKT_KEY;
    } else {
        // Drops the other audio tracks, data streams and subtitles that are not text.
        if (st->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE || !IsTextSubtitle(st->codecpar->codec_id))
            return BV_ERR_AGAIN;
        const uint8_t* data = pk->data;
        int32_t len = pk->size;
        if (st->codecpar->codec_id == AV_CODEC_ID_MOV_TEXT) {
            // A 2-byte big-endian text length comes first.
            if (len <= 1)
                return BV_ERR_AGAIN;
            int32_t n = (data[0] << 8) | data[1];
            if (n == 0)
                return BV_ERR_AGAIN;
            data += 2;
            // The stated length is cut to what the packet holds: a length of 50 in a 12-byte
            // packet yields 10 bytes of text.
            len = std::min(n, len - 2);
        }
        if (len <= 0 || !m_pSink)
            return BV_ERR_AGAIN;
        out.m_pData = (uint8_t*)data;
        out.m_nLength = len;
        out.m_llPts = pts;
        out.m_llDuration = dur;
        out.m_nStreamType = BV_STREAM_SUBTITLE;
        out.m_nStreamIndex = pk->stream_index;
        // Subtitles return before the resume check and leave m_llLastPts alone, so they affect
        // neither resuming nor the times of untimed packets.
        m_pSink->OnPacket(&out);
        return BV_ERR_MOREDATA;
    }
    // Everything up to and including the packet last delivered, matched by time and stream, is
    // swallowed, so sending continues with the one after it.
    if (m_bResume) {
        if (pts == m_llLastPts && pk->stream_index == m_nLastIndex)
            m_bResume = false;
        return BV_ERR_MOREDATA;
    }
    out.m_llPts = pts;
    out.m_llDuration = dur;
    out.m_nLength = pk->size;
    out.m_pData = pk->data;
    out.m_nStreamIndex = pk->stream_index;
    m_llLastPts = pts;
    m_nLastIndex = pk->stream_index;
    if (m_pSink)
        m_pSink->OnPacket(&out);
    return BV_ERR_MOREDATA;
}

// All values are in the stream's time base. Example for the first packet: its own time -5000 with
// duration 1024 ends at -3976, before a start time of 0, so it is moved to 0.
int64_t CSourceFmp::AudioTimeByDuration(const AVPacket* pk, const AVStream* st, bool bFirst)
{
    int64_t llOwn = pk->pts != AV_NOPTS_VALUE ? pk->pts : pk->dts;
    if (bFirst) {
        // The first packet cannot end before the stream starts: such a time
        // is libavformat's count of empty packets, not the stream's.
        if (llOwn != AV_NOPTS_VALUE && st->start_time != AV_NOPTS_VALUE && llOwn + pk->duration < st->start_time)
            llOwn = st->start_time;
        return llOwn != AV_NOPTS_VALUE ? llOwn : 0;
    }
    if (m_bAudioAfterSeek) {
        // The container's own time is no better after a seek: the audio
        // starts where the pictures do (or at the asked time).
        int64_t llMs = m_llAudioAnchorMs != INT64_MIN ? m_llAudioAnchorMs : m_llSeekTime;
        return av_rescale_q(llMs, AVRational{1, 1000}, st->time_base);
    }
    if (m_llAudioNext != AV_NOPTS_VALUE)
        return m_llAudioNext;
    return llOwn != AV_NOPTS_VALUE ? llOwn : 0;
}

// The parser's sample count equals time base units only if the time base is one over the sample
// rate; otherwise libavformat's duration is used. A Vorbis packet lasts a quarter of the sum of
// its own block size and the previous one: 256 then 2048 gives 576 samples. The parser remembers
// the previous block, so packets must pass through it once and in order.
int64_t CSourceFmp::AudioDuration(const AVPacket* pk, const AVStream* st)
{
    if (!m_bOgg || st->codecpar->codec_id != AV_CODEC_ID_VORBIS || st->time_base.num != 1 ||
        st->time_base.den != st->codecpar->sample_rate)
        return pk->duration;
    // libavformat's own durations miss the block-size changes of such streams.
    if (m_nVorbisParseIndex != pk->stream_index) {
        av_vorbis_parse_free(&m_pVorbisParse);
        m_pVorbisParse = av_vorbis_parse_init(st->codecpar->extradata, st->codecpar->extradata_size);
        m_nVorbisParseIndex = pk->stream_index;
    }
    int nSamples = m_pVorbisParse ? av_vorbis_parse_frame(m_pVorbisParse, pk->data, pk->size) : 0;
    return nSamples > 0 ? nSamples : pk->duration;
}

// Returns 0 whether or not the position moved. Under the lock the demuxer moves first, then
// everything derived from the old position is forgotten, so no packet is timed from before the
// jump.
int64_t CSourceFmp::Seek(int64_t llMs)
{
    if (m_llDuration <= 0)
        return 0;
    std::lock_guard<BVRecursiveMutex> lock(m_mtxSource);
    SeekStreams(llMs);
    m_bEnd = false;
    m_bResume = false;
    m_llSeekTime = llMs;
    m_llAudioNext = AV_NOPTS_VALUE;
    // Without video there is no picture to wait for, so the asked time serves as the audio anchor
    // at once.
    m_llAudioAnchorMs = m_pVideoStream ? INT64_MIN : llMs;
    m_bAudioAfterSeek = true;
    m_stPacket.m_llPts = 0;
    m_stPacket.m_nLength = 0;
    m_stPacket.m_nStreamIndex = -1;
    return 0;
}

// Video leads the seek unless it is known to end before the target: with 60 s of video and 180 s
// of audio, a seek to 120 s uses the audio stream. The backward flag picks a seek point at or
// before the target, so decoding can start there. Seek calls this with m_mtxSource held.
int32_t CSourceFmp::SeekStreams(int64_t llMs)
{
    if (!m_pFormat)
        return BV_ERR_FAILED;
    AVStream* st = m_pVideoStream;
    int32_t idx = m_nVideoIndex;
    if (!st || (st->duration != AV_NOPTS_VALUE && ToMs(st->duration, st) < llMs)) {
        st = m_pAudioStream;
        idx = m_nAudioIndex;
    }
    if (!st)
        return BV_ERR_FAILED;
    int64_t ts = av_rescale_q(llMs, AVRational{1, 1000}, st->time_base);
    // If the chosen stream cannot be sought, the audio stream gets a try. Its outcome is not
    // reported, so BV_OK means that a seek was attempted.
    if (av_seek_frame(m_pFormat, idx, ts, AVSEEK_FLAG_BACKWARD) < 0 && m_pVideoStream && m_pAudioStream) {
        ts = av_rescale_q(llMs, AVRational{1, 1000}, m_pAudioStream->time_base);
        av_seek_frame(m_pFormat, m_nAudioIndex, ts, AVSEEK_FLAG_BACKWARD);
    }
    return BV_OK;
}

// nIndex counts audio streams, not all streams. Choosing the track that already plays returns
// BV_ERR_FAILED and changes nothing.
int32_t CSourceFmp::SelectAudioTrack(int32_t nIndex)
{
    if (!m_pFormat || nIndex < 0 || nIndex >= m_nAudioCount || nIndex == m_nAudioTrack)
        return BV_ERR_FAILED;
    std::lock_guard<BVRecursiveMutex> lock(m_mtxSource);
    int32_t n = 0;
    for (unsigned i = 0; i < m_pFormat->nb_streams; i++) {
        if (m_pFormat->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        if (n++ == nIndex) {
            // A track timed by durations goes on from where the old one stopped.
            if (m_llAudioNext != AV_NOPTS_VALUE && m_pAudioStream)
                m_llAudioNext = av_rescale_q(m_llAudioNext, m_pAudioStream->time_base, m_pFormat->streams[i]->time_base);
            m_nAudioIndex = (int32_t)i;
            m_pAudioStream = m_pFormat->streams[i];
            m_nAudioTrack = nIndex;
            return BV_OK;
        }
    }
    return BV_ERR_FAILED;
}

// Shares the read position with PullNext, so a packet taken here never reaches the sink. With
// bVideoOnly, a packet of another stream gives BV_OK and a null pointer. The packet stays owned by
// the source and is overwritten by the next call.
int32_t CSourceFmp::ReadPacket(bool bVideoOnly, AVPacket** ppPacket)
{
    if (!m_pFormat || !m_pReadPacket || !ppPacket)
        return BV_ERR_EOS;
    std::lock_guard<BVRecursiveMutex> lock(m_mtxSource);
    av_packet_unref(m_pReadPacket);
    if (av_read_frame(m_pFormat, m_pReadPacket) < 0)
        return BV_ERR_EOS;
    *ppPacket = (!bVideoOnly || m_pReadPacket->stream_index == m_nVideoIndex) ? m_pReadPacket : nullptr;
    return BV_OK;
}

// The scan has its own interrupt test because it must end on StopFillSeek, independently of the
// playback's stop query.
int CSourceFmp::ScanInterrupt(void* pOpaque)
{
    return static_cast<CSourceFmp*>(pOpaque)->IsFillSeekStopped() ? 1 : 0;
}

namespace {
// Works on the scan's private file object, so the position of m_pFile does not move.
int ScanRead(void* pOpaque, uint8_t* pBuf, int nSize)
{
    int n = static_cast<CBaseFile*>(pOpaque)->Read(pBuf, nSize);
    return n < 1 ? AVERROR_EOF : n;
}
int64_t ScanSeek(void* pOpaque, int64_t llOffset, int nWhence)
{
    CBaseFile* f = static_cast<CBaseFile*>(pOpaque);
    if (nWhence == AVSEEK_SIZE)
        return f->GetLength();
    if (nWhence == SEEK_SET || nWhence == SEEK_CUR || nWhence == SEEK_END)
        return f->Seek(llOffset, nWhence);
    return -1;
}
}  // namespace

// Opens the resource a second time, reads to the end and keeps the largest time. Gives -1 if it
// cannot be opened or nothing was timed; a stopped scan returns what it had so far, which the
// caller must discard.
int64_t CSourceFmp::ScanDuration()
{
    if (!m_pFormat || m_strScanPath.empty())
        return -1;
    const int kScanBuffer = 0x40000;
    CBaseFile* f = nullptr;
    AVIOContext* io = nullptr;
    AVFormatContext* fc = avformat_alloc_context();
    if (!fc)
        return -1;
    fc->interrupt_callback.callback = ScanInterrupt;
    fc->interrupt_callback.opaque = this;
    if (!m_bScanOwn) {
        f = new CBaseFile(m_strScanPath.c_str(), true, 0);
        uint8_t* buf = f->IsOpen() ? (uint8_t*)av_malloc(kScanBuffer) : nullptr;
        io = buf ? avio_alloc_context(buf, kScanBuffer, 0, f, ScanRead, nullptr, ScanSeek) : nullptr;
        if (!io) {
            // At this point no I/O context owns the buffer, so it is released directly. It may be
            // null, which av_free accepts.
            av_free(buf);
            delete f;
            avformat_free_context(fc);
            return -1;
        }
        fc->pb = io;
        fc->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", m_bScanOwn ? "file" : "", 0);
    // Passing the reader's input format skips probing and ensures that the same demuxer is used.
    int rc = avformat_open_input(&fc, m_bScanOwn ? m_strScanPath.c_str() : nullptr, m_pFormat->iformat, &opts);
    av_dict_free(&opts);
    int64_t last = -1;
    if (rc >= 0 && avformat_find_stream_info(fc, nullptr) >= 0) {
        AVPacket* pk = av_packet_alloc();
        std::vector<int64_t> vTime(fc->nb_streams, 0);
        while (pk && !IsFillSeekStopped() && av_read_frame(fc, pk) >= 0) {
            // The same demuxer on the same bytes numbers the streams alike.
            if ((pk->stream_index == m_nVideoIndex || pk->stream_index == m_nAudioIndex) &&
                pk->stream_index < (int)fc->nb_streams) {
                // Timed as the reader times it: untimed packets (raw streams) step on.
                AVStream* s = fc->streams[pk->stream_index];
                int64_t t = pk->pts != AV_NOPTS_VALUE ? pk->pts : pk->dts;
                int64_t& llTime = vTime[pk->stream_index];
                llTime = t != AV_NOPTS_VALUE ? ToMs(t, s) : llTime + NoTimeStep(pk, s);
                // Packets come in decode order, so the last one read need not be the latest: 0,
                // 120, 40, 80 gives 120.
                last = std::max(last, llTime);
            }
            av_packet_unref(pk);
        }
        av_packet_free(&pk);
    }
    // After a failed open fc is already null, which this call accepts. The I/O context and the
    // file follow, in the order of who uses whom.
    avformat_close_input(&fc);
    if (io) {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
    delete f;
    return last;
}

int32_t CSourceFmp::FillSeek()
{
    CPlayStatus* st = m_pBaseInst ? m_pBaseInst->GetPlayStatus() : nullptr;
    // Playback start comes first: the scan waits until the picture queue is within 10 of its
    // limit, so both do not compete for the disk. A start position skips the wait, because
    // OpenSelf is then blocked until the duration is known.
    while (st && m_llStartPos <= 0 && !m_bEnd && !IsFillSeekStopped() &&
           st->m_nQueuedPictures.load() < st->m_nPacketLimit.load() - 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (!m_pFormat)
        return BV_ERR_STATE;
    // The scan reads a context of its own: seeking the reader back fails for
    // streams that cannot seek (raw H.264/HEVC) and would leave it at the end.
    int64_t last = ScanDuration();
    // An interrupted scan knows just part of the length, so its result is not published.
    if (IsFillSeekStopped())
        return BV_OK;
    // Nothing timed: the duration stays unknown (1 ms), and an open waiting for it goes on.
    m_llDuration = last > 0 ? last : 1;
    if (st)
        st->m_nDuration = m_llDuration.load();
    if (m_pBaseInst)
        m_pBaseInst->Notify(BV_MSG_DURATION, 0, m_llDuration, nullptr, false);
    BVLOGI("Fill seek info done!");
    return BV_OK;
}
