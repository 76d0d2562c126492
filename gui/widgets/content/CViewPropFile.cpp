/*
 * Lists the technical properties of a media file as rows of label and value, gathered on a worker
 * thread so that drawing does not wait for disk or network. SetPath, or the player's current URL
 * on an idle turn, fills m_strPending; once the view is shown, ProbeLoop moves it to m_strCurrent,
 * runs Probe and swaps the finished rows in. m_mtxRows guards both paths and the rows, while
 * atomics carry the stop, shown and busy states. Draw shows a waiting text until there are rows.
 * The destructor must stop and join the worker before the members go.
 */
#include "gui/widgets/content/CViewPropFile.h"

#include "engine/FFmpegCompat.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CBaseFile.h"
#include "gui/CPlayEngn.h"
#include "gui/core/CViewInst.h"
#include "gui/draw/CViewDraw.h"
#include "media/codec/CAVDataHead.h"
#include "media/codec/FFmpegCompat.h"
#include "media/net/CDownHttpLib.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/mem.h>
#include <libavutil/spherical.h>
#include <libavutil/stereo3d.h>
}

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kAvioBuffer = 4 * 1024 * 1024;
constexpr int64_t kBoxHead = 64;
// A remote open that stalls ends after this; the worker must stay joinable.
constexpr const char* kRemoteTimeoutUs = "5000000";

std::string Format(const char* szFmt, ...)
{
    // Longer results are cut at 511 characters.
    char sz[512];
    va_list ap;
    va_start(ap, szFmt);
    std::vsnprintf(sz, sizeof(sz), szFmt, ap);
    va_end(ap);
    return sz;
}

bool StartsWith(const std::string& s, const char* p)
{
    return s.compare(0, std::strlen(p), p) == 0;
}

bool Contains(const std::string& s, const char* p)
{
    return s.find(p) != std::string::npos;
}

// Protocols FFmpeg may use for a path: those of its own scheme, "file" for
// local paths; anything else ("concat:", "subfile,", nested remote opens) is refused.
const char* Whitelist(const std::string& p)
{
    if (StartsWith(p, "http://") || StartsWith(p, "https://"))
        return "http,https,tcp,tls";
    if (StartsWith(p, "rtsp://") || StartsWith(p, "rtsps://"))
        return "rtsp,rtsps,rtp,srtp,udp,tcp,tls";
    if (StartsWith(p, "rtmp://") || StartsWith(p, "rtmps://"))
        return "rtmp,rtmps,tcp,tls";
    // A name that matches no protocol, so a scheme not listed above can't be opened at all.
    if (Contains(p, "://"))
        return "none";
    // A path such as "concat:a|b" has no "://" and ends here too; as only "file" is allowed,
    // FFmpeg refuses the concat protocol.
    return "file";
}

struct FileIo
{
    CBaseFile* pFile = nullptr;
};

int ReadPacket(void* pOpaque, uint8_t* pBuf, int nSize)
{
    CBaseFile* pFile = static_cast<FileIo*>(pOpaque)->pFile;
    int n = pFile->Read(pBuf, nSize);
    // FFmpeg wants AVERROR_EOF at the end of the data, not 0; a negative count is passed on as a
    // plain error.
    if (n == 0)
        return AVERROR_EOF;
    return n < 1 ? -1 : n;
}

int WritePacket(void*, BV_AVIO_WRITE_CONST uint8_t*, int)
{
    // Only fills the callback slot: the context is made for reading, with a write flag of 0.
    return 0;
}

int64_t SeekPacket(void* pOpaque, int64_t nOffset, int nWhence)
{
    CBaseFile* pFile = static_cast<FileIo*>(pOpaque)->pFile;
    // FFmpeg also uses the seek callback to ask for the file size; that request must not move the
    // read position.
    if (nWhence & AVSEEK_SIZE)
        return pFile->GetLength();
    // The force flag is a hint that can be joined to the origin. It is taken off so that the
    // comparisons below see the bare origin.
    nWhence &= ~AVSEEK_FORCE;
    if (nWhence == SEEK_SET || nWhence == SEEK_CUR || nWhence == SEEK_END)
        return pFile->Seek(nOffset, nWhence);
    return 0;
}

int Interrupted(void* pOpaque)
{
    // FFmpeg polls this during blocking work and gives up on 1. That lets the destructor end an
    // open or a read that is under way; without a stop flag the work just runs on.
    const auto* pStop = static_cast<const std::atomic<bool>*>(pOpaque);
    return pStop != nullptr && pStop->load() ? 1 : 0;
}

std::string BoxText(const std::string& strPath, const std::atomic<bool>* pStop)
{
    std::string strText;
    CDownHttpLib http(nullptr, nullptr);
    uint8_t buf[kBoxHead];
    int64_t nOffset = 0;
    // An entry takes at most 20 characters: 4 of type, 2 of separator, 11 of number and 3 spaces.
    // The reserve of 32 therefore keeps the text below kBoxTextMax.
    while (strText.size() + 32 < CViewPropFile::kBoxTextMax && !(pStop != nullptr && pStop->load())) {
        // Fewer bytes than a full head means the end or an error, and both end the list with what
        // has been read so far.
        if (http.ReadRange(strPath.c_str(), nOffset, nOffset + kBoxHead, buf) < kBoxHead)
            break;
        // Big-endian size, then four characters of type: the bytes 00 00 00 20 and "ftyp" give
        // "ftyp: 32", and the next box is read 32 bytes further on.
        const uint32_t nSize = (uint32_t)buf[0] << 24 | (uint32_t)buf[1] << 16 | (uint32_t)buf[2] << 8 | buf[3];
        char szType[5];
        // Bytes outside printable ASCII become dots, so that a damaged type can't put control
        // characters or an early end into the text.
        for (int i = 0; i < 4; ++i)
            szType[i] = buf[4 + i] >= 0x20 && buf[4 + i] < 0x7F ? (char)buf[4 + i] : '.';
        szType[4] = 0;
        strText += Format("%s: %d   ", szType, (int32_t)nSize);
        nOffset += nSize;  // a size of 0 reads the same box again, until the text is full
    }
    return strText;
}

void HevcRows(const AVCodecParameters* par, std::vector<FilePropRow>& rows)
{
    const uint8_t* d = par->extradata;
    const int n = par->extradata_size;
    if (d == nullptr || n <= 0)
        return;
    CAVDataHead head;
    // Length of the start code at i, or 0. In 00 00 00 01 the third byte is 0, so the first test
    // fails and the second gives 4. Both tests check the bounds first, so i may be close to n.
    auto startLen = [&](int i) {
        if (i + 3 <= n && d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1)
            return 3;
        if (i + 4 <= n && d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 0 && d[i + 3] == 1)
            return 4;
        return 0;
    };
    if (startLen(0) > 0) {
        // Annex B: the first unit a VPS, the next an SPS.
        std::vector<std::pair<int, int>> lstUnits;  // begin, end
        int i = 0;
        while (i < n && lstUnits.size() < 2) {
            const int s = startLen(i);
            if (s == 0) {
                ++i;
                continue;
            }
            const int nBegin = i + s;
            int j = nBegin;
            while (j < n && startLen(j) == 0)
                ++j;
            // The unit ends where the next start code begins, or at n. For 00 00 00 01, twenty
            // bytes and another start code, the pair is 4 and 24.
            lstUnits.emplace_back(nBegin, j);
            i = j;
        }
        if (lstUnits.size() > 0)
            head.ParseHevcVps(d + lstUnits[0].first, lstUnits[0].second - lstUnits[0].first);
        if (lstUnits.size() > 1)
            head.ParseHevcSps(d + lstUnits[1].first, lstUnits[1].second - lstUnits[1].first);
    } else {
        // Without a start code in front, the data is taken as the configuration record that MP4
        // and similar containers store.
        head.ParseHevcConfig(d, n);
    }
    for (const CAVDataHead::HevcVps& v : head.m_vecHevcVps) {
        // An entry without unit bytes was not filled by the parser. Only the first filled one
        // makes a row.
        if (v.m_vecUnit.empty())
            continue;
        rows.push_back({"layer_info:", Format("layers: %d,   sub: %d,   id: %d,   num: %d", v.m_nMaxLayers,
                                              v.m_nMaxSubLayers, v.m_nMaxLayerId, v.m_nNumLayerSets)});
        break;
    }
    for (const CAVDataHead::HevcSps& s : head.m_vecHevcSps) {
        if (s.m_vecUnit.empty())
            continue;
        rows.push_back({"bit_depth:", Format("%d bits", s.m_nBitDepthLuma)});
        break;
    }
}

void SideDataRows(const AVStream* st, std::vector<FilePropRow>& rows)
{
    int nCount = 0;
    const AVPacketSideData* pList = BVStreamSideData(st, &nCount);
    if (pList == nullptr || nCount <= 0)
        return;
    rows.push_back({"side data list:", Format("%d", nCount)});
    const AVCodecParameters* par = st->codecpar;
    for (int i = 0; i < nCount; ++i) {
        const AVPacketSideData& sd = pList[i];
        // The size is checked before each cast, since a shorter block would be read past its end.
        if (sd.type == AV_PKT_DATA_SPHERICAL && sd.size >= sizeof(AVSphericalMapping)) {
            const auto* sph = reinterpret_cast<const AVSphericalMapping*>(sd.data);
            rows.push_back({" ", Format("type: SPHERICAL MAPPING %s", " ")});
            if (sph->projection == AV_SPHERICAL_EQUIRECTANGULAR_TILE) {
                size_t l = 0, t = 0, r = 0, b = 0;
                av_spherical_tile_bounds(sph, (size_t)std::max(par->width, 0), (size_t)std::max(par->height, 0), &l,
                                         &t, &r, &b);
                rows.push_back({" ", Format("    bound_left:    %lld", (long long)l)});
                rows.push_back({" ", Format("    bound_top:     %lld", (long long)t)});
                rows.push_back({" ", Format("    bound_right:   %lld", (long long)r)});
                rows.push_back({" ", Format("    bound_bottom:  %lld", (long long)b)});
            } else if (sph->projection == AV_SPHERICAL_CUBEMAP) {
                rows.push_back({" ", Format("    padding:    %d", (int)sph->padding)});
            }
            // The angles are 16.16 fixed point: 5898240 / 65536 is shown as 90.0000.
            rows.push_back({" ", Format("    yaw:     %.4f", sph->yaw / 65536.0)});
            rows.push_back({" ", Format("    pitch:   %.4f", sph->pitch / 65536.0)});
            rows.push_back({" ", Format("    roll:    %.4f", sph->roll / 65536.0)});
        } else if (sd.type == AV_PKT_DATA_STEREO3D && sd.size >= sizeof(AVStereo3D)) {
            const auto* s3d = reinterpret_cast<const AVStereo3D*>(sd.data);
            rows.push_back({" ", Format("type: STEREO3D %s", " ")});
            rows.push_back({" ", Format("    type:        %s", av_stereo3d_type_name(s3d->type))});
            rows.push_back({" ", Format("    inverted:    %d", s3d->flags & 1)});
        } else if (sd.type == AV_PKT_DATA_DISPLAYMATRIX && sd.size >= 9 * sizeof(int32_t)) {
            rows.push_back({" ", Format("type: DISPLAYMATRI %s", " ")});
            rows.push_back({" ", Format("    rotate_angle: %0.2f",
                                        av_display_rotation_get(reinterpret_cast<const int32_t*>(sd.data)))});
        }
    }
}

int64_t OrMinusOne(int64_t v)
{
    // An unset time is the smallest 64-bit value; the row shows -1 for it.
    return v == AV_NOPTS_VALUE ? -1 : v;
}

void StreamRows(AVStream* st, int nIndex, std::vector<FilePropRow>& rows)
{
    rows.push_back({" ", " "});
    rows.push_back({"Stream Index:", Format("%d", nIndex)});
    AVCodecParameters* par = st->codecpar;
    const AVCodecDescriptor* desc = avcodec_descriptor_get(par->codec_id);
    // A codec that FFmpeg has no descriptor for gets only its index row.
    if (desc == nullptr)
        return;
    rows.push_back({"codec_name:", desc->long_name != nullptr ? desc->long_name : desc->name});
    if (desc->profiles != nullptr && desc->profiles[0].name != nullptr)
        rows.push_back({"codec_profile:", desc->profiles[0].name});
    if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
        // The mask is meaningful only for the native channel order; for other orders the union
        // holds something else, so 0 is shown.
        const long long nMask = par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? (long long)par->ch_layout.u.mask : 0;
        rows.push_back({"audio_format:", Format("%d X %d     Mask: %lld", par->sample_rate,
                                                par->ch_layout.nb_channels, nMask)});
    } else if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
        if (par->codec_id == AV_CODEC_ID_HEVC)
            HevcRows(par, rows);
        rows.push_back({"video_size:", Format("%d X %d", par->width, par->height)});
        rows.push_back({"aspect_ratio:", Format("%d X %d", st->sample_aspect_ratio.num, st->sample_aspect_ratio.den)});
        rows.push_back({"frame_rate:", Format("avg: %d / %d   data:  %d / %d", st->avg_frame_rate.num,
                                              st->avg_frame_rate.den, st->r_frame_rate.num, st->r_frame_rate.den)});
        SideDataRows(st, rows);
    }
    rows.push_back({"time_base:", Format("%d / %d", st->time_base.num, st->time_base.den)});
    // Keeps the division below from meeting a denominator of 0. The row above has already shown
    // the value as it was found.
    if (st->time_base.den < 2)
        st->time_base.den = 1;
    const int64_t nStart = OrMinusOne(st->start_time), nDur = OrMinusOne(st->duration);
    // A 64-bit duration times the numerator can pass 64 bits, so the product is made in 128 bits
    // and clamped before it is printed as a long long.
    const __int128 nMs = (__int128)nDur * st->time_base.num / st->time_base.den * 1000;
    const long long nMsClamped = (long long)std::max<__int128>(std::min<__int128>(nMs, INT64_MAX), INT64_MIN);
    rows.push_back({"stream_time:", Format("start: %lld  dur: %lld     %lld (ms)", (long long)nStart, (long long)nDur,
                                           nMsClamped)});
    rows.push_back({"frame_num:", Format("%lld", (long long)st->nb_frames)});
    rows.push_back({"bit_rate:", Format("%lld", (long long)par->bit_rate)});
    rows.push_back({"extradata_size:", Format("%d", par->extradata_size)});
    if (par->extradata != nullptr && par->extradata_size > 0) {
        std::string strHex;
        // Shows at most the first 16 bytes, with a gap after the eighth.
        for (int i = 0; i < std::min(par->extradata_size, 16); ++i) {
            strHex += Format("%02X", par->extradata[i]);
            if (i == 7)
                strHex += "  ";
        }
        rows.push_back({"extradata_buff:", strHex});
    }
}

}  // namespace

CViewPropFile::CViewPropFile(CViewInst* pInst) : CViewBase(pInst)
{
    m_nKind = BV_VIEW_PAGE;
}

CViewPropFile::~CViewPropFile()
{
    // The flag also reaches a probe in progress, through Interrupted and the loop in BoxText, so
    // the join does not wait for a whole remote open.
    m_bStop = true;
    m_cvWake.notify_all();
    if (m_thWorker.joinable())
        m_thWorker.join();
}

int32_t CViewPropFile::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    CViewBase::CreateFromJson(pParent, pNode);
    m_bShown = m_bVisible == 1;
    // A second call must not start another worker: assigning to a joinable std::thread ends the
    // program.
    if (!m_thWorker.joinable())
        m_thWorker = std::thread(&CViewPropFile::ProbeLoop, this);
    return 0;
}

int32_t CViewPropFile::SetVisible(int32_t nFlag)
{
    CViewBase::SetVisible(nFlag);
    // A copy of the visible state that the worker can read without touching the view's own field.
    m_bShown = m_bVisible == 1;
    if (m_bShown)
        m_cvWake.notify_all();
    return 0;
}

int32_t CViewPropFile::SetPath(const char* szPath)
{
    const std::string strPath = szPath != nullptr ? szPath : "";
    {
        std::lock_guard<std::mutex> lock(m_mtxRows);
        // The path probed last is refused, also when its probe gave no rows. A newer path replaces
        // one that is still waiting.
        if (strPath == m_strCurrent)
            return BV_ERR_FAILED;
        m_strPending = strPath;
    }
    m_cvWake.notify_all();
    return 0;
}

std::vector<FilePropRow> CViewPropFile::Rows()
{
    std::lock_guard<std::mutex> lock(m_mtxRows);
    // Returns a copy made under the lock, so that the caller can read it while the worker swaps in
    // new rows.
    return m_lstRows;
}

void CViewPropFile::ProbeLoop()
{
    SetThreadName(kThreadName);
    CPlayEngn* pEngn = m_pInst != nullptr ? m_pInst->m_pPlayEngn : nullptr;
    while (!m_bStop) {
        m_bBusy = false;
        std::string strPath;
        {
            std::unique_lock<std::mutex> lock(m_mtxRows);
            // A path is taken only while the view is shown; for a hidden view it stays pending.
            // Busy is raised under the same lock, together with the change of the current path.
            if (m_bShown && !m_strPending.empty()) {
                m_strCurrent = m_strPending;
                m_strPending.clear();
                strPath = m_strCurrent;
                m_bBusy = true;
            }
        }
        if (!strPath.empty()) {
            std::vector<FilePropRow> lstRows;
            if (Probe(strPath, lstRows, &m_bStop)) {
                std::lock_guard<std::mutex> lock(m_mtxRows);
                // The old rows end up in lstRows and are freed after the lock is released. When
                // Probe fails, the rows shown so far stay.
                m_lstRows.swap(lstRows);
            }
            // Goes straight back for a path that was set during the probe, without the idle wait.
            continue;
        }
        {
            std::unique_lock<std::mutex> lock(m_mtxRows);
            // The wait has a time limit because the turn also looks for a new player URL, which
            // comes without a wake-up. The limit also covers a notify that arrives just before the
            // wait begins.
            m_cvWake.wait_for(lock, std::chrono::milliseconds(kIdleMs), [this] {
                return m_bStop.load() || (m_bShown.load() && !m_strPending.empty());
            });
        }
        // The facade's URL, copied under the facade's own lock.
        const std::string strUrl = pEngn != nullptr ? pEngn->GetCurrentUrl() : std::string();
        std::lock_guard<std::mutex> lock(m_mtxRows);
        // The URL goes in only when nothing is pending, so a path from SetPath is not overwritten.
        // One equal to the current path is not probed again.
        if (!strUrl.empty() && strUrl != m_strCurrent && m_strPending.empty())
            m_strPending = strUrl;
    }
    m_bBusy = false;
}

bool CViewPropFile::Probe(const std::string& strPath, std::vector<FilePropRow>& rows, const std::atomic<bool>* pStop)
{
    const bool bMp4 = Contains(strPath, ".mp4");
    // Local MP4 files are read through CBaseFile and the callbacks above. Other paths, and names
    // that contain a raw stream ending, are opened by FFmpeg itself.
    bool bLocal = !StartsWith(strPath, "http") && bMp4;
    for (const char* szRaw : {".hevc", ".h265", ".265", ".h264", ".264"})
        bLocal = bLocal && !Contains(strPath, szRaw);
    std::unique_ptr<CBaseFile> pFile;
    if (bLocal) {
        pFile.reset(new CBaseFile(strPath.c_str(), true, 0));
        if (!pFile->IsOpen())
            return false;
    }
    const std::string strBoxes = bMp4 ? BoxText(strPath, pStop) : std::string();

    // Declared after pFile, and the I/O context is freed at the end of the function, so the file
    // outlives the callbacks that read from it.
    FileIo io;
    AVIOContext* pAvio = nullptr;
    AVFormatContext* pCtx = avformat_alloc_context();
    if (pCtx == nullptr)
        return false;
    pCtx->interrupt_callback.callback = &Interrupted;
    pCtx->interrupt_callback.opaque = const_cast<std::atomic<bool>*>(pStop);
    AVDictionary* pOpts = nullptr;
    av_dict_set(&pOpts, "protocol_whitelist", Whitelist(strPath), 0);
    int r;
    if (pFile) {
        io.pFile = pFile.get();
        // Must come from av_malloc: FFmpeg may free this buffer and put another in its place.
        uint8_t* pBuf = static_cast<uint8_t*>(av_malloc(kAvioBuffer));
        pAvio = pBuf != nullptr ? avio_alloc_context(pBuf, kAvioBuffer, 0, &io, &ReadPacket, &WritePacket, &SeekPacket)
                                : nullptr;
        if (pAvio == nullptr) {
            av_free(pBuf);
            avformat_free_context(pCtx);
            av_dict_free(&pOpts);
            return false;
        }
        pCtx->pb = pAvio;
        // Tells FFmpeg that pb belongs to the caller, so that closing the input leaves it alone.
        pCtx->flags |= AVFMT_FLAG_CUSTOM_IO;
        r = avformat_open_input(&pCtx, nullptr, nullptr, &pOpts);
    } else {
        if (Contains(strPath, "://")) {
            av_dict_set(&pOpts, "rw_timeout", kRemoteTimeoutUs, 0);
            av_dict_set(&pOpts, "tls_verify", "1", 0);
        }
        r = avformat_open_input(&pCtx, strPath.c_str(), nullptr, &pOpts);
    }
    // The open leaves the options it did not use in the dictionary, so it is freed after success
    // and failure alike.
    av_dict_free(&pOpts);

    if (r < 0) {
        // A failed open still counts as a result: the error code becomes the only row and replaces
        // those of the file before.
        rows.push_back({"Open file failed:", Format("0X%08X", (unsigned)r)});
    } else {
        avformat_find_stream_info(pCtx, nullptr);
        const AVInputFormat* pFmt = pCtx->iformat;
        rows.push_back({"file_format:", pFmt->long_name != nullptr ? pFmt->long_name : pFmt->name});
        rows.push_back({"Stream Num:", Format("%d", (int)pCtx->nb_streams)});
        if (!strBoxes.empty())
            rows.push_back({"MP4 Box Info:", strBoxes});
        for (unsigned i = 0; i < pCtx->nb_streams; ++i)
            StreamRows(pCtx->streams[i], (int)i, rows);
        avformat_close_input(&pCtx);
    }
    // A failed open has freed the format context; the custom I/O stays ours.
    if (pAvio != nullptr) {
        // Freed through the context and not through pBuf, because the buffer may have been
        // replaced since. It goes first, as avio_context_free does not free it.
        av_freep(&pAvio->buffer);
        avio_context_free(&pAvio);
    }
    return true;
}

int32_t CViewPropFile::Draw(int32_t, int64_t, int32_t nLayer)
{
    if (!IsVisible() || m_nLayer != nLayer || m_pDraw == nullptr)
        return 0;
    BVRect rc;
    GetScreenRect(&rc, nullptr);
    m_pDraw->FillRect(&rc, &m_clrFill, (float)m_nArcRadius);
    BVRect rcText{rc.left + 8, rc.top + 4, rc.right, rc.bottom};
    bool bWaiting = m_bBusy.load();
    // Locked only when no probe is running. It is then held while the rows are drawn, so that the
    // worker can't swap the list during the loop.
    std::unique_lock<std::mutex> lock(m_mtxRows, std::defer_lock);
    if (!bWaiting) {
        lock.lock();
        bWaiting = m_lstRows.empty();
    }
    if (bWaiting) {
        if (lock.owns_lock())
            lock.unlock();
        m_pDraw->DrawText("Waiting...", m_nTextHeight, &rcText, &m_clrText, (int32_t)m_nTextAlign);
        m_nContentHeight = m_nRowHeight;
    } else {
        m_nContentHeight = (int32_t)std::min<int64_t>((int64_t)m_lstRows.size() * m_nRowHeight, INT_MAX);
        // At least 1, so that y moves on even at a very small scale.
        const int32_t nStep = std::max(1, (int32_t)(m_nRowHeight * m_fScale));
        // Takes whole rows off the start. With a row height of 30 and an offset of 70 it is 10 -
        // 70 = -60: the first two rows fall above the view and are skipped, and the third is drawn
        // at the top.
        int32_t y = rcText.top + (m_nScrollY % m_nRowHeight) - m_nScrollY;
        for (const FilePropRow& row : m_lstRows) {
            if (y < rc.top) {
                y += m_nRowHeight;
                continue;
            }
            BVRect rcRow{rc.left + 8, y, rc.right, rc.bottom};
            m_pDraw->DrawText(row.strLabel.c_str(), m_nTextHeight, &rcRow, &m_clrText, (int32_t)m_nTextAlign);
            CViewUtil::OffsetRect(kValueOffset, 0, &rcRow);
            m_pDraw->DrawText(row.strValue.c_str(), m_nTextHeight, &rcRow, &m_clrText, (int32_t)m_nTextAlign);
            y += nStep;
            // Stops before a row that would not fit completely, so a long list costs no more than
            // the visible rows.
            if (y + m_nRowHeight > rc.bottom)
                break;
        }
        lock.unlock();
    }
    DrawScrollBar();
    m_rcScreen = rc;
    return 0;
}
