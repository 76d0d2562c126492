// HLS source and its item workers over loopback, with trees made by the
// ffmpeg CLI; the inner source records the bytes it is given, and
// `openssl enc -d` gives the plaintext each decrypted segment must equal.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/BVDefine.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CBaseFile.h"
#include "foundation/CBaseInst.h"
#include "media/containers/CAes128Dec.h"
#include "media/net/CDownDataHls.h"
#include "media/net/CDownHttpCurl.h"
#include "media/containers/CSourceHls.h"
#include "tests/kit/TestKit.h"
#include "tests/media/DownTestKit.h"
#include "tests/media/SourceSink.h"

namespace {

// Inner source that keeps the bytes and the end mark it receives.
class RecordInner : public CSourceBase
{
public:
    RecordInner(CBaseInst* pInst, IBVData* pSink) : CSourceBase(pInst, pSink) {}
    int32_t OpenHeader(const uint8_t* pData, int32_t nLength, int64_t*) override
    {
        // The header bytes are recorded as well, because the tests compare strBytes with whole
        // segment files from their very first byte.
        Take(pData, nLength);
        m_stVideoInfo.m_nCodec = BV_CODEC_H264;  // the next bytes go through FillData
        return BV_OK;
    }
    int32_t FillData(BVDownData* pData) override
    {
        // The end mark is counted instead of stored as a flag, so a test can check that it came
        // exactly once. There is no early return: a finished block may still carry bytes, and Take
        // passes over an empty one.
        if (pData->nFlags & BV_FLAG_FINISHED)
            nFinished++;
        Take(pData->pData, pData->nSize);
        return BV_OK;
    }
    int64_t Seek(int64_t llMs) override
    {
        // A seek is only noted. strBytes keeps what came before it, so a test that seeks must
        // remember the old size and compare what follows.
        lstSeek.push_back(llMs);
        return 0;
    }
    void Take(const uint8_t* p, int32_t n)
    {
        // A null pointer or a length of zero or less adds nothing. The check comes before the
        // cast, which would turn a negative length into a huge size.
        if (p != nullptr && n > 0)
            strBytes.append(reinterpret_cast<const char*>(p), size_t(n));
    }
    std::string strBytes;
    int nFinished = 0;
    std::vector<int64_t> lstSeek;
};

// The HLS source with two test hooks: MakeInner puts in a RecordInner instead of a real
// demultiplexer, and bHold stalls the hand-over of fetched items while the rest of the source
// keeps running.
class TestHls : public CSourceHls
{
public:
    using CSourceHls::CSourceHls;
    // The cast holds because MakeInner below creates nothing but RecordInner. The result is null
    // until the first inner source is made, so callers that may come early test for that.
    RecordInner* Inner() { return static_cast<RecordInner*>(GetInner()); }
    // Stays -1 until MakeInner is called; the tests then expect 0 for TS trees and 1 for fMP4
    // trees.
    int nInnerKind = -1;
    bool bHold = false;  // items are not handed on while set
    int32_t ProcessItems() override { return bHold ? BV_ERR_AGAIN : CSourceHls::ProcessItems(); }

protected:
    CSourceBase* MakeInner(int32_t nKind) override
    {
        nInnerKind = nKind;
        // The inner source gets this HLS source as its sink, so its packets come back here and do
        // not go straight to the test's sink.
        return new RecordInner(m_pBaseInst, this);
    }
};

// The sink of the HLS source: packets, among them the new-URL records.
class PacketSink : public IBVData
{
public:
    int32_t OnPacket(BVPacket* pPacket) override
    {
        uFlags.push_back(pPacket->m_uFlags);
        // The flags are compared as a whole, so a packet that carries other bits besides
        // BV_PKT_NEWURL is not taken. The text is copied because the test reads it after the call
        // has returned.
        if (pPacket->m_uFlags == BV_PKT_NEWURL && pPacket->m_pExtra != nullptr)
            strNewUrl = static_cast<const char*>(pPacket->m_pExtra);
        return BV_OK;
    }
    std::vector<uint32_t> uFlags;
    std::string strNewUrl;
};

// An HLS tree made by the ffmpeg CLI in a folder of its own.
struct HlsTree
{
    testkit::TempDir dir;
    // An empty strIvHex is meaningful: Plain then derives the IV from the media sequence number,
    // which is the case for key mode 2. Both strings stay empty for a clear tree.
    std::string strKeyHex, strIvHex;
    std::vector<std::string> lstSeg;  // segment file names in playlist order
    // A constructor cannot return a failure, so each step that fails leaves this false; tests
    // assert it before they use the tree.
    bool bOk = false;

    // extra: ffmpeg options before the output; keyMode 0 none, 1 with IV,
    // 2 without IV (encrypted here with the media sequence numbers from kSeq2).
    static constexpr int kSeq2 = 5;
    // Runs ffmpeg, reads the segment names back from the playlist it wrote and, for mode 2,
    // encrypts the segments afterwards. A key frame every 25 pictures gives ffmpeg a place to cut
    // at each second of a 25 fps source, which fits the one-second segments asked for.
    HlsTree(const std::string& strExtra, int nKeyMode, int nSeconds = 4)
    {
        std::string strKeyOpt;
        if (nKeyMode == 1) {
            MakeKey();
            // ffmpeg reads this file line by line: the key URI to write into the playlist, the
            // path to load the key from, and the IV. The URI is relative, so the client has to
            // resolve it against the playlist's folder.
            std::string strInfo = "hls.key\n" + dir.File("hls.key") + "\n";
            strIvHex = "00112233445566778899aabbccddeeff";
            strInfo += strIvHex + "\n";
            testkit::WriteFile(dir.File("hls.keyinfo"), strInfo);
            strKeyOpt = " -hls_key_info_file " + dir.File("hls.keyinfo");
        }
        // The command changes into the folder first, because the segment names in strExtra and
        // index.m3u8 are relative. The vod type keeps every segment in the list and closes it with
        // the end tag.
        std::string cmd = "cd " + dir.Path() + " && ffmpeg -v error -y " + testkit::StdSource(nSeconds) +
                          " -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -g 25 -f hls -hls_time 1"
                          " -hls_playlist_type vod" +
                          strKeyOpt + " " + strExtra + " index.m3u8 >/dev/null 2>&1";
        if (testkit::Run(cmd) != 0)
            return;
        std::istringstream in(testkit::ReadFile(dir.File("index.m3u8")));
        std::string line;
        // A line that is neither empty nor starts with # is a URI. A name equal to the one before
        // is dropped, so a single-file tree, whose entries all name the same file, gives one entry
        // and not one per byte range.
        while (std::getline(in, line))
            if (!line.empty() && line[0] != '#' && (lstSeg.empty() || lstSeg.back() != line))
                lstSeg.push_back(line);
        bOk = !lstSeg.empty();
        // This has to come last: it needs the list of names and the clear files ffmpeg has just
        // written.
        if (bOk && nKeyMode == 2)
            bOk = EncryptBySequence();
    }
    void MakeKey()
    {
        // 16 bytes are the key size of AES-128. The raw file is what the server hands out, while
        // the hex form is what openssl takes on its command line.
        testkit::Run("openssl rand 16 > " + dir.File("hls.key"));
        strKeyHex = Hex(testkit::ReadFile(dir.File("hls.key")));
    }
    // Keeps the clear segments as NAME.plain, encrypts each with IV = its
    // media sequence number and rewrites the playlist without IV attributes.
    bool EncryptBySequence()
    {
        MakeKey();
        // The key tag carries no IV, so a reader has to build it from the media sequence number,
        // which starts here at kSeq2.
        std::string strList = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:" +
                              std::to_string(kSeq2) + "\n#EXT-X-KEY:METHOD=AES-128,URI=\"hls.key\"\n";
        for (size_t i = 0; i < lstSeg.size(); i++) {
            std::string strSeg = dir.File(lstSeg[i]);
            // The clear file moves aside first, so that the ciphertext can take over the name in
            // the playlist while openssl still reads the original.
            if (std::rename(strSeg.c_str(), (strSeg + ".plain").c_str()) != 0)
                return false;
            char szIv[40];
            // 32 hex digits make the 16-byte big-endian IV. With kSeq2 = 5 the first segment's IV
            // is 31 zeros and a 5, the second ends in 6. The buffer of 40 leaves room for the
            // terminator.
            snprintf(szIv, sizeof(szIv), "%032llx", (long long)(kSeq2 + i));
            std::string cmd = "openssl enc -aes-128-cbc -K " + strKeyHex + " -iv " + szIv + " -in " + strSeg +
                              ".plain -out " + strSeg;
            if (testkit::Run(cmd) != 0)
                return false;
            strList += "#EXTINF:1.000000,\n" + lstSeg[i] + "\n";
        }
        testkit::WriteFile(dir.File("index.m3u8"), strList + "#EXT-X-ENDLIST\n");
        return true;
    }
    static std::string Hex(const std::string& s)
    {
        static const char* d = "0123456789abcdef";
        std::string h;
        // The loop variable must be unsigned: a signed byte above 0x7f would give a negative index
        // into the digit table. For example, 0xa7 gives d[10] and d[7], so "a7".
        for (unsigned char c : s) {
            h += d[c >> 4];
            h += d[c & 15];
        }
        return h;
    }
    // The bytes as the server sends them: ciphertext in an encrypted tree, the clear segment
    // otherwise.
    std::string Raw(size_t i) const { return testkit::ReadFile(dir.File(lstSeg[i])); }
    // The oracle: openssl's plaintext of segment i with its IV (the tag's,
    // else the media sequence number).
    std::string Plain(size_t i) const
    {
        std::string strIv = strIvHex;
        if (strIv.empty()) {
            char sz[40];
            snprintf(sz, sizeof(sz), "%032llx", (long long)(kSeq2 + i));
            strIv = sz;
        }
        // Each call decrypts the segment as it is on disk at that moment and overwrites the same
        // output file. A test that damages a segment must therefore take its plaintext beforehand.
        std::string strOut = dir.File("plain.out");
        std::string cmd = "openssl enc -d -aes-128-cbc -K " + strKeyHex + " -iv " + strIv + " -in " +
                          dir.File(lstSeg[i]) + " -out " + strOut;
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be
        // used in a function that returns a string.
        EXPECT_EQ(testkit::Run(cmd), 0);
        return testkit::ReadFile(strOut);
    }
};

// Serves a folder, records each request path with its Range header; routes
// set before Start win over the folder.
struct TreeServer
{
    testkit::LoopbackServer srv;
    // Guards lstReq, which the server's threads append to while the test thread reads it.
    std::mutex mt;
    std::vector<std::pair<std::string, std::string>> lstReq;

    explicit TreeServer(const std::string& strDir, const std::function<void(httplib::Server&)>& fnRoutes = {})
    {
        // The default argument is an empty function, and calling that would throw.
        if (fnRoutes)
            fnRoutes(srv.Http());
        srv.Http().set_mount_point("/", strDir);
        // Recorded before the answer goes out (a logger runs after it).
        srv.Http().set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            std::lock_guard<std::mutex> lk(mt);
            lstReq.emplace_back(req.path, req.get_header_value("Range"));
            // Unhandled lets the normal routing go on to the routes and the folder; Handled would
            // send the response as it is, without content.
            return httplib::Server::HandlerResponse::Unhandled;
        });
        // Started last, so that even the first request finds the routes, the folder and the
        // recording handler in place.
        srv.Start();
    }
    std::string Url(const std::string& p) { return srv.Url(p); }
    int Count(const std::string& strPath)
    {
        std::lock_guard<std::mutex> lk(mt);
        int n = 0;
        for (auto& r : lstReq)
            n += r.first == strPath;
        return n;
    }
    std::vector<std::pair<std::string, std::string>> Requests()
    {
        // Returns a copy made under the lock, so the caller can walk through it while the server
        // goes on recording.
        std::lock_guard<std::mutex> lk(mt);
        return lstReq;
    }
};

// Plays the part of the media feeder: the main channel fetches the playlist
// into the source; PullNext is called until the inner source got the end.
template <class TSrc, class TSink>
struct FeederT
{
    // The order of the members matters: hls is built with the addresses of inst and sink, so both
    // must exist before it, and they are destroyed after it.
    CBaseInst inst;
    TSink sink;
    TSrc hls{&inst, &sink};
    CDownHttpCurl* pMain = nullptr;
    int nRefresh = 0;

    FeederT() { pMain = new CDownHttpCurl(&inst, &hls); }
    // Runs before the members are destroyed, so the channel, which was given pointers to inst and
    // hls, goes away while both still live.
    ~FeederT() { delete pMain; }
    int32_t Open(const std::string& strUrl) { return pMain->Open(strUrl.c_str(), nullptr, 0, 0, 0); }
    // Steps until pDone or the time bound; refreshes are fetched when asked.
    bool Run(const std::function<bool()>& fnDone, int nBoundMs = 20000)
    {
        // The bound is measured with the steady clock of the standard library. FakeClock does not
        // touch that one, so Run ends in real time even when the tick source stands still.
        auto t0 = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(nBoundMs)) {
            if (fnDone())
                return true;
            std::string strUrl;
            void* pChannel = nullptr;
            int32_t nKind = -1;
            // BV_OK means that the source wants its playlist fetched again and has filled in the
            // URL. Any other result, errors included, leads to a short sleep and another try, so a
            // source that is stuck shows up only as an expired bound.
            if (hls.PullNext(&strUrl, &pChannel, &nKind) == BV_OK) {
                // Counted before the fetch and regardless of its result, so a refresh that the
                // server answers with an error is counted too.
                nRefresh++;
                // Open below uses pMain, so the source has to name that same channel for its
                // refresh.
                EXPECT_EQ(pChannel, (void*)pMain);
                Open(strUrl);
            } else {
                SleepMs(1);
            }
        }
        // Asked once more, because the last step before the bound may have fulfilled the
        // condition.
        return fnDone();
    }
};

// The feeder for byte comparisons: the inner source records, and the run is over once it has seen
// the end mark. Inner() is tested first, since there is no inner source before the first data
// needs one.
struct Feeder : FeederT<TestHls, PacketSink>
{
    bool RunToEnd() { return Run([this] { return hls.Inner() != nullptr && hls.Inner()->nFinished > 0; }); }
};

// With the real inner sources: done at the end marker of both streams.
struct PlayFeeder : FeederT<CSourceHls, srctest::RecordSink>
{
    // The TS source demultiplexes only while the player is opening or playing.
    PlayFeeder() { inst.SetStatus(BV_STATUS_PLAYING); }
    int Count(uint32_t uFlag, int32_t nType)
    {
        std::lock_guard<std::mutex> lk(sink.mtx);
        int n = 0;
        // With uFlag 0 this counts plain media packets, those with no flags or just the key flag,
        // so configuration and end records stay out. Otherwise it counts the packets that have a
        // bit of uFlag set. In both cases the stream type must match too.
        for (const srctest::Seen& x : sink.seen)
            n += (uFlag == 0 ? x.flags == 0 || x.flags == BV_PKT_KEY : (x.flags & uFlag) != 0) && x.type == nType;
        return n;
    }
    bool RunToEnd()
    {
        // Both ends are awaited because each stream gets its own. Stopping at the first one could
        // leave the other stream's last packets uncounted.
        return Run([this] { return Count(BV_PKT_END, BV_STREAM_VIDEO) > 0 && Count(BV_PKT_END, BV_STREAM_AUDIO) > 0; });
    }
};

// Global because the tick source is a plain function that cannot carry state, and atomic so that
// other threads may read it while a test advances it. The value carries on from one FakeClock to
// the next.
std::atomic<int64_t> g_llFakeTick{1000};
int64_t FakeTick() { return g_llFakeTick.load(); }

// The fake clock for the scope: refresh pacing is driven by hand.
struct FakeClock
{
    FakeClock() { SetTickSource(&FakeTick); }
    // Takes the fake source out again, so that later tests do not run on a clock that stands
    // still.
    ~FakeClock() { SetTickSource(nullptr); }
    void Advance(int64_t ms) { g_llFakeTick += ms; }
};

// The served bytes of all segments in playlist order. For a clear tree this is exactly what the
// inner source must have received.
std::string Concat(const HlsTree& t)
{
    std::string s;
    for (size_t i = 0; i < t.lstSeg.size(); i++)
        s += t.Raw(i);
    return s;
}

}  // namespace

// The plain case: every segment is requested once, and the files joined in playlist order are what
// the inner source gets, followed by a single end mark and without a playlist refresh.
TEST(CSourceHlsTest, VodTsReachesTheInnerSourceCompleteAndInOrder)
{
    HlsTree tree("-hls_segment_filename seg%03d.ts", 0);
    ASSERT_TRUE(tree.bOk);
    ASSERT_GE(tree.lstSeg.size(), 3u);
    TreeServer srv(tree.dir.Path());
    Feeder f;
    EXPECT_EQ(f.Open(srv.Url("/index.m3u8")), (int32_t)BV_OK);
    EXPECT_EQ(f.hls.GetSegments().size(), tree.lstSeg.size());
    EXPECT_TRUE(f.hls.IsEndList());
    EXPECT_EQ(f.hls.IsLive(), 0);
    // The clip lasts 4 s; the lower limit leaves room for segment durations that do not add up
    // exactly.
    EXPECT_GT(f.hls.GetDuration(), 3500);
    ASSERT_TRUE(f.RunToEnd());
    EXPECT_EQ(f.hls.nInnerKind, 0);
    // The strings are compared inside EXPECT_TRUE because EXPECT_EQ would print whole binary
    // segments when they differ.
    EXPECT_TRUE(f.hls.Inner()->strBytes == Concat(tree)) << "bytes differ";
    EXPECT_EQ(f.hls.Inner()->nFinished, 1);
    EXPECT_EQ(f.nRefresh, 0);
    for (size_t i = 0; i < tree.lstSeg.size(); i++)
        EXPECT_EQ(srv.Count("/" + tree.lstSeg[i]), 1) << tree.lstSeg[i];
}

TEST(CSourceHlsTest, AesSegmentsEqualOpensslPlaintext)
{
    // 1: IV in the tag; 2: no IV, so each segment's media sequence number.
    for (int nMode : {1, 2}) {
        HlsTree tree("-hls_segment_filename seg%03d.ts", nMode);
        ASSERT_TRUE(tree.bOk);
        TreeServer srv(tree.dir.Path());
        Feeder f;
        ASSERT_EQ(f.Open(srv.Url("/index.m3u8")), (int32_t)BV_OK);
        // There is one key object however many segments use it, and its bytes are already there
        // when Open returns.
        ASSERT_EQ(f.hls.GetKeyCount(), 1u);
        EXPECT_TRUE(f.hls.GetKey(0)->HasKey());
        ASSERT_TRUE(f.RunToEnd()) << "mode " << nMode;
        std::string strPlain;
        for (size_t i = 0; i < tree.lstSeg.size(); i++) {
            strPlain += tree.Plain(i);
            // A check of the oracle itself: decrypting with openssl must give back the clear file
            // that EncryptBySequence set aside. Only mode 2 keeps such a file.
            if (nMode == 2) {
                EXPECT_TRUE(tree.Plain(i) == testkit::ReadFile(tree.dir.File(tree.lstSeg[i] + ".plain")));
            }
        }
        EXPECT_EQ(f.hls.nInnerKind, 0) << "mode " << nMode;
        EXPECT_TRUE(f.hls.Inner()->strBytes == strPlain)
            << "mode " << nMode << ": " << f.hls.Inner()->strBytes.size() << " vs " << strPlain.size();
    }
}

TEST(CSourceHlsTest, KeyThatAnswersAnErrorIsNeverTakenAndSegmentsYieldNothing)
{
    HlsTree tree("-hls_segment_filename seg%03d.ts", 1);
    ASSERT_TRUE(tree.bOk);
    // An error page of exactly 16 bytes must not become the key.
    std::remove(tree.dir.File("hls.key").c_str());
    TreeServer srv(tree.dir.Path(), [](httplib::Server& s) {
        s.Get("/hls.key", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("0123456789abcdef", "text/plain");
        });
    });
    mediatest::LogCapture log;
    Feeder f;
    f.inst.SetCallback(mediatest::CaptureInstLog, &log);
    // The playlist itself is valid, so opening succeeds even though its key could not be loaded.
    ASSERT_EQ(f.Open(srv.Url("/index.m3u8")), (int32_t)BV_OK);
    ASSERT_EQ(f.hls.GetKeyCount(), 1u);
    EXPECT_TRUE(log.Has("The key is not loaded"));
    EXPECT_FALSE(f.hls.GetKey(0)->HasKey());
    // Every segment is fetched and passed over; nothing undecryptable is fed.
    EXPECT_TRUE(f.Run([&] { return f.hls.GetCurrentIndex() == int32_t(tree.lstSeg.size()); }));
    // An inner source need not exist here, since there may have been nothing to give it. That is
    // also why the wait above goes by the segment index and not by RunToEnd.
    EXPECT_TRUE(f.hls.Inner() == nullptr || f.hls.Inner()->strBytes.empty());
}

// A segment whose ciphertext ends in a partial block: what decrypts of it is
// fed, the cut is logged, and the next segment decrypts from its own start.
TEST(CSourceHlsTest, TruncatedCiphertextIsLoggedAndTheNextSegmentDecrypts)
{
    HlsTree tree("-hls_segment_filename seg%03d.ts", 1);
    ASSERT_TRUE(tree.bOk);
    ASSERT_GE(tree.lstSeg.size(), 3u);
    // Taken before the file is cut: Plain decrypts what is on disk, and openssl reports an error
    // for ciphertext that ends in a partial block.
    std::string strFull = tree.Plain(1);
    std::string strCut = tree.Raw(1);
    // CBC ciphertext is a multiple of 16 bytes long, so taking 5 away leaves 11 bytes of the last
    // block.
    strCut.resize(strCut.size() - 5);
    testkit::WriteFile(tree.dir.File(tree.lstSeg[1]), strCut);
    TreeServer srv(tree.dir.Path());
    mediatest::LogCapture log;
    Feeder f;
    f.inst.SetCallback(mediatest::CaptureInstLog, &log);
    ASSERT_EQ(f.Open(srv.Url("/index.m3u8")), (int32_t)BV_OK);
    ASSERT_TRUE(f.RunToEnd());
    EXPECT_TRUE(log.Has("The segment 1 is cut"));
    std::string strHead = tree.Plain(0), strTail;
    for (size_t i = 2; i < tree.lstSeg.size(); i++)
        strTail += tree.Plain(i);
    const std::string& got = f.hls.Inner()->strBytes;
    // The length is checked first, because the subtractions below are unsigned and would wrap
    // around if too little had arrived.
    ASSERT_GE(got.size(), strHead.size() + strTail.size());
    EXPECT_TRUE(got.compare(0, strHead.size(), strHead) == 0);
    EXPECT_TRUE(got.compare(got.size() - strTail.size(), strTail.size(), strTail) == 0) << "next segments";
    std::string strMid = got.substr(strHead.size(), got.size() - strHead.size() - strTail.size());
    // All whole blocks of the cut segment decrypt; only the partial one is lost.
    EXPECT_EQ(strMid.size(), strCut.size() / 16 * 16);
    // For example, 1600 bytes of ciphertext are cut to 1595, and 1595 / 16 * 16 leaves 1584 bytes
    // decrypted. The full plaintext is at least that long, since its padding takes up no more than
    // the last block.
    EXPECT_TRUE(strFull.compare(0, strMid.size(), strMid) == 0);
}

TEST(CSourceHlsTest, ByteRangeSegmentsAreRequestedWithTheirRanges)
{
    HlsTree tree("-hls_flags single_file -hls_segment_filename all.ts", 0);
    ASSERT_TRUE(tree.bOk);
    TreeServer srv(tree.dir.Path());
    Feeder f;
    ASSERT_EQ(f.Open(srv.Url("/index.m3u8")), (int32_t)BV_OK);
    std::vector<BVHlsSegment> segs = f.hls.GetSegments();
    ASSERT_GE(segs.size(), 3u);
    ASSERT_TRUE(f.RunToEnd());
    std::string strFile = testkit::ReadFile(tree.dir.File("all.ts"));
    std::string strWant;
    std::vector<std::string> lstRange;
    for (const BVHlsSegment& s : segs) {
        ASSERT_GT(s.llRangeLen, 0);
        strWant += strFile.substr(size_t(s.llRangeOff), size_t(s.llRangeLen));
        // The end of an HTTP range is inclusive, hence the -1: offset 0 and length 1000 become
        // "bytes=0-999".
        lstRange.push_back("bytes=" + std::to_string(s.llRangeOff) + "-" +
                           std::to_string(s.llRangeOff + s.llRangeLen - 1));
    }
    std::vector<std::string> lstGot;
    for (auto& r : srv.Requests())
        if (r.first == "/all.ts")
            lstGot.push_back(r.second);
    // Comparing the lists checks the number and the order of the requests as well as their ranges.
    EXPECT_EQ(lstGot, lstRange);
    EXPECT_TRUE(f.hls.Inner()->strBytes == strWant);
}

TEST(CSourceHlsTest, Fmp4InitSegmentComesFirst)
{
    HlsTree tree("-hls_segment_type fmp4 -hls_fmp4_init_filename init.mp4 -hls_segment_filename seg%03d.m4s", 0);
    ASSERT_TRUE(tree.bOk);
    TreeServer srv(tree.dir.Path());
    Feeder f;
    ASSERT_EQ(f.Open(srv.Url("/index.m3u8")), (int32_t)BV_OK);
    ASSERT_TRUE(f.RunToEnd());
    EXPECT_EQ(f.hls.nInnerKind, 1);
    // The init segment holds what the inner source needs to read the fragments, so it must come
    // before the first one. The segments share it, so it is fetched once.
    std::string strWant = testkit::ReadFile(tree.dir.File("init.mp4")) + Concat(tree);
    EXPECT_TRUE(f.hls.Inner()->strBytes == strWant);
    EXPECT_EQ(srv.Count("/init.mp4"), 1);
}

TEST(CSourceHlsTest, MasterPlaylistOpensItsFirstVariant)
{
    testkit::TempDir dir;
    testkit::WriteFile(dir.File("master.m3u8"),
                       "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000\nlow/index.m3u8\n"
                       "#EXT-X-STREAM-INF:BANDWIDTH=1600000\nhigh/index.m3u8\n");
    TreeServer srv(dir.Path());
    Feeder f;
    // The result is not checked, and the variant playlists do not exist on the server. What counts
    // is that the first variant is reported to the sink, resolved against the folder of the master
    // playlist.
    f.Open(srv.Url("/master.m3u8"));
    EXPECT_EQ(f.sink.strNewUrl, srv.Url("/low/index.m3u8"));
    ASSERT_EQ(f.sink.uFlags.size(), 1u);
    EXPECT_EQ(f.sink.uFlags[0], (uint32_t)BV_PKT_NEWURL);
    EXPECT_EQ(f.hls.GetPlaylistUrl(), srv.Url("/low/index.m3u8"));
}

TEST(CSourceHlsTest, ParseResultsForPlaylistTexts)
{
    struct Case
    {
        const char* text;
        int32_t result;
        size_t segments;
    };
    // In order: the header line is missing; the text is no playlist at all; an entry has no URI
    // after it; line ends are CRLF and the last line has none; a duration is not a number, which
    // still leaves a usable segment.
    const Case cases[] = {
        {"#EXTINF:2.0,\na.ts\n", (int32_t)BV_ERR_DATA, 0},
        {"<html>not found</html>", (int32_t)BV_ERR_DATA, 0},
        {"#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,", (int32_t)BV_ERR_DATA, 0},
        {"#EXTM3U\r\n#EXTINF:2.5,title\r\na.ts\r\n#EXTINF:1.5,\r\nb.ts", (int32_t)BV_OK, 2},
        {"#EXTM3U\n#EXTINF:abc,\na.ts\n#EXT-X-ENDLIST\n", (int32_t)BV_OK, 1},
    };
    mediatest::LogCapture log;
    for (const Case& c : cases) {
        // The parser is used on its own here, without an instance or a sink.
        CSourceHls hls(nullptr, nullptr);
        EXPECT_EQ(hls.Parse(c.text, int32_t(strlen(c.text))), c.result) << c.text;
        EXPECT_EQ(hls.GetSegments().size(), c.segments) << c.text;
    }
    EXPECT_TRUE(log.Has("The file data is error! <html>not found</html>"));
}

TEST(CSourceHlsTest, SegmentFieldsKeysAndRefreshOverlap)
{
    CSourceHls hls(nullptr, nullptr);
    const char* t1 =
        "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:7\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"k1.key\",IV=0x000102030405060708090a0b0c0d0e0f\n"
        "#EXTINF:2.5,\na.ts\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"k1.key\"\n"
        "#EXTINF:2.5,\nb.ts\n"
        "#EXT-X-DISCONTINUITY\n#EXT-X-KEY:METHOD=AES-128,URI=\"k2.key\"\n"
        "#EXTINF:3,\n#EXT-X-BYTERANGE:1000@5000\nc.ts\n"
        "#EXT-X-KEY:METHOD=NONE\n#EXTINF:1,\nd.ts\n";
    // The sequence starts at 7, so a.ts to d.ts have the numbers 7 to 10. k1.key is named twice,
    // with and without an IV, and must still give one key: the IV belongs to the segment and the
    // key is shared.
    ASSERT_EQ(hls.Parse(t1, int32_t(strlen(t1))), (int32_t)BV_OK);
    std::vector<BVHlsSegment> s = hls.GetSegments();
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(hls.GetKeyCount(), 2u);
    EXPECT_EQ(hls.GetKey(0)->GetIvText(), "000102030405060708090a0b0c0d0e0f");
    EXPECT_EQ(s[0].pKey, s[1].pKey);
    EXPECT_NE(s[2].pKey, s[0].pKey);
    EXPECT_EQ(s[3].pKey, nullptr);
    EXPECT_EQ(s[0].szIv[15], 0x0f);
    // No IV attribute: the media sequence number (7 + position).
    EXPECT_EQ(s[1].szIv[15], 8);
    EXPECT_EQ(s[1].szIv[0], 0);
    EXPECT_EQ(s[2].szIv[15], 9);
    // A start is the sum of the durations before it: 2500 for b.ts, and 2500 + 2500 = 5000 for
    // c.ts.
    EXPECT_EQ(s[1].llStart, 2500);
    EXPECT_EQ(s[2].llStart, 5000);
    EXPECT_EQ(s[2].nDuration, 3000);
    // The discontinuity mark belongs to the next segment alone and must not carry over to d.ts.
    EXPECT_EQ(s[2].nDiscont, 1);
    EXPECT_EQ(s[3].nDiscont, 0);
    EXPECT_EQ(s[2].llRangeLen, 1000);
    EXPECT_EQ(s[2].llRangeOff, 5000);
    EXPECT_FALSE(hls.IsEndList());
    EXPECT_EQ(hls.IsLive(), 1);

    // A refresh with an overlapping window adds only the new entries.
    const char* t2 =
        "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:9\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"k2.key\"\n"
        "#EXTINF:3,\n#EXT-X-BYTERANGE:1000@5000\nc.ts\n#EXT-X-KEY:METHOD=NONE\n"
        "#EXTINF:1,\nd.ts\n#EXTINF:4,\ne.ts\n#EXT-X-ENDLIST\n";
    // This window starts at number 9, so c.ts and d.ts are the known entries 9 and 10, and only
    // e.ts with number 11 is added. It gets index 4, following on from the old list.
    ASSERT_EQ(hls.Parse(t2, int32_t(strlen(t2))), (int32_t)BV_OK);
    s = hls.GetSegments();
    ASSERT_EQ(s.size(), 5u);
    EXPECT_EQ(s[4].nIndex, 4);
    EXPECT_EQ(s[4].strUri, "e.ts");
    // Nothing has been fetched yet, so the refresh must leave the old entries waiting in front of
    // the new one.
    EXPECT_EQ(hls.GetPendingIndexes(), (std::vector<int32_t>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(hls.IsEndList());
}

TEST(CSourceHlsTest, ResolvesRelativeRootedAndFullUris)
{
    CSourceHls hls(nullptr, nullptr);
    BVDownData d;
    memset(&d, 0, sizeof(d));
    const char* t = "#EXTM3U\n#EXTINF:1,\na.ts\n";
    d.pData = (uint8_t*)t;
    d.nSize = int32_t(strlen(t));
    d.nFlags = BV_FLAG_FINISHED;
    d.pUrl = "http://127.0.0.1:9/live/x/index.m3u8";
    // FillData gets the playlist as a channel would deliver it, in one finished block with its
    // URL. The base URL for the checks below comes from that URL.
    ASSERT_EQ(hls.FillData(&d), (int32_t)BV_OK);
    EXPECT_EQ(hls.GetBaseUrl(), "http://127.0.0.1:9/live/x/");
    // The carriage return left over from a CRLF line must not end up in the request. The rooted
    // path in the next check replaces the whole path but keeps host and port.
    EXPECT_EQ(hls.ResolveUrl("seg1.ts\r"), "http://127.0.0.1:9/live/x/seg1.ts");
    EXPECT_EQ(hls.ResolveUrl("/abs/seg1.ts"), "http://127.0.0.1:9/abs/seg1.ts");
    EXPECT_EQ(hls.ResolveUrl("https://cdn.example/s.ts"), "https://cdn.example/s.ts");
    EXPECT_EQ(hls.GetNextUrl(), "http://127.0.0.1:9/live/x/a.ts");
}

TEST(CSourceHlsTest, SeekRestartsAtTheSegmentHoldingTheTime)
{
    CSourceHls hls(nullptr, nullptr);
    std::string t = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
    for (int i = 0; i < 8; i++)
        t += "#EXTINF:2.0,\ns" + std::to_string(i) + ".ts\n";
    t += "#EXT-X-ENDLIST\n";
    ASSERT_EQ(hls.Parse(t.c_str(), int32_t(t.size())), (int32_t)BV_OK);
    struct Case
    {
        int64_t ms;
        int32_t first;
    };
    // With 2 s per segment the starts are 0, 2000 and so on up to 14000. 11000 lies in segment 5,
    // 10000 is exactly its start, and 1999 is still in segment 0. 99000 is past the end and is
    // held at the last segment, 7. The same object is used throughout, so seeks backwards are
    // covered too.
    for (Case c : {Case{11000, 5}, Case{10000, 5}, Case{0, 0}, Case{1999, 0}, Case{99000, 7}, Case{14500, 7}}) {
        hls.Seek(c.ms);
        std::vector<int32_t> p = hls.GetPendingIndexes();
        ASSERT_FALSE(p.empty());
        EXPECT_EQ(p.front(), c.first) << c.ms;
        EXPECT_EQ(p.back(), 7);
        EXPECT_EQ(hls.GetCurrentIndex(), c.first);
        // The end of the list is the start of the last segment, 7 * 2000, and not the total
        // duration of 16000.
        EXPECT_EQ(hls.GetListEnd(), 14000);
        // The feeder syncs the clock to this: the chosen segment's start.
        EXPECT_EQ(hls.GetSeekTime(), c.first * 2000) << c.ms;
    }
}

TEST(CSourceHlsTest, SeekOverLoopbackFeedsFromTheChosenSegment)
{
    HlsTree tree("-hls_segment_filename seg%03d.ts", 2);
    ASSERT_TRUE(tree.bOk);
    ASSERT_GE(tree.lstSeg.size(), 4u);
    TreeServer srv(tree.dir.Path());
    Feeder f;
    ASSERT_EQ(f.Open(srv.Url("/index.m3u8")), (int32_t)BV_OK);
    // Waits until one segment has been handed on, so that the inner source exists and the seek
    // falls into a running stream.
    ASSERT_TRUE(f.Run([&] { return f.hls.GetCurrentIndex() >= 1; }));
    std::vector<BVHlsSegment> segs = f.hls.GetSegments();
    // 10 ms into segment 2: the inner source must be told the start of that segment and not the
    // time asked for, because feeding begins there.
    f.hls.Seek(segs[2].llStart + 10);
    size_t nBefore = f.hls.Inner()->strBytes.size();
    ASSERT_TRUE(f.RunToEnd());
    EXPECT_EQ(f.hls.Inner()->lstSeek.back(), segs[2].llStart);
    std::string strWant;
    // The tree is encrypted by sequence number, so this also checks that segment 2 is decrypted
    // with IV 5 + 2 = 7 after the jump.
    for (size_t i = 2; i < tree.lstSeg.size(); i++)
        strWant += tree.Plain(i);
    EXPECT_TRUE(f.hls.Inner()->strBytes.substr(nBefore) == strWant);
}

TEST(CSourceHlsTest, HugeSegmentIsRefusedAndTheNextStillPlays)
{
    HlsTree tree("-hls_segment_filename seg%03d.ts", 0);
    ASSERT_TRUE(tree.bOk);
    // The expected bytes begin with the second segment, since nothing of the refused one may reach
    // the inner source.
    std::string strWant;
    for (size_t i = 1; i < tree.lstSeg.size(); i++)
        strWant += tree.Raw(i);
    std::remove(tree.dir.File("seg000.ts").c_str());  // the route below answers instead
    TreeServer srv(tree.dir.Path(), [&](httplib::Server& s) {
        s.Get("/seg000.ts", [](const httplib::Request&, httplib::Response& res) {
            // Announces 200 MiB and makes it in pieces of at most 64 KiB, so the test never holds
            // the body in memory. The write fails once the client has closed the connection, which
            // ends the provider.
            res.set_content_provider(size_t(200) << 20, "video/mp2t",
                                     [](size_t, size_t n, httplib::DataSink& sink) {
                                         std::string b(std::min<size_t>(n, 65536), '\x47');
                                         return sink.write(b.data(), b.size());
                                     });
        });
    });
    mediatest::LogCapture log;
    Feeder f;
    f.inst.SetCallback(mediatest::CaptureInstLog, &log);
    ASSERT_EQ(f.Open(srv.Url("/index.m3u8")), (int32_t)BV_OK);
    ASSERT_TRUE(f.RunToEnd());
    EXPECT_TRUE(f.hls.Inner()->strBytes == strWant);
    EXPECT_TRUE(log.Has("The segment is too large"));
}

TEST(CSourceHlsTest, EncryptedVodPlaysThroughTheTsSource)
{
    HlsTree tree("-hls_segment_filename seg%03d.ts", 1);
    ASSERT_TRUE(tree.bOk);
    TreeServer srv(tree.dir.Path());
    PlayFeeder f;
    ASSERT_EQ(f.Open(srv.Url("/index.m3u8")), (int32_t)BV_OK);
    ASSERT_TRUE(f.RunToEnd());
    // One configuration per stream for the whole playlist: the boundaries between segments must
    // not cause another.
    EXPECT_EQ(f.Count(BV_PKT_CONFIG, BV_STREAM_VIDEO), 1);
    EXPECT_EQ(f.Count(BV_PKT_CONFIG, BV_STREAM_AUDIO), 1);
    // 4 s at 25 frames per second.
    EXPECT_EQ(f.Count(0, BV_STREAM_VIDEO), 100);
    // AAC normally has 1024 samples per frame, so 4 s make about 187 frames at 48 kHz or 172 at
    // 44.1 kHz. The limit leaves room below both.
    EXPECT_GT(f.Count(0, BV_STREAM_AUDIO), 150);
    EXPECT_EQ(f.hls.GetVideoInfo()->m_nCodec, BV_CODEC_H264);
    EXPECT_EQ(f.hls.GetVideoInfo()->m_pConfig, nullptr);
    EXPECT_EQ(f.hls.GetAudioInfo()->m_nCodec, BV_CODEC_AAC);
}

TEST(CSourceHlsTest, Fmp4SegmentsPlayThroughTheMp4Source)
{
    HlsTree tree("-hls_segment_type fmp4 -hls_fmp4_init_filename init.mp4 -hls_segment_filename seg%03d.m4s", 0);
    ASSERT_TRUE(tree.bOk);
    TreeServer srv(tree.dir.Path());
    PlayFeeder f;
    ASSERT_EQ(f.Open(srv.Url("/index.m3u8")), (int32_t)BV_OK);
    // Waits for the number of pictures instead of the end markers. The result can be ignored,
    // because the exact count below fails if the time ran out.
    f.Run([&] { return f.Count(0, BV_STREAM_VIDEO) >= 100; }, 10000);
    EXPECT_EQ(f.Count(BV_PKT_CONFIG, BV_STREAM_VIDEO), 1);
    EXPECT_EQ(f.Count(0, BV_STREAM_VIDEO), 100);
}

TEST(CSourceHlsTest, LiveWindowRefreshedWithoutDuplicatesAndPaced)
{
    HlsTree tree("-hls_segment_filename seg%03d.ts", 0, 6);
    ASSERT_TRUE(tree.bOk);
    ASSERT_GE(tree.lstSeg.size(), 6u);
    // Window of three segments from a first index; -1 answers 503.
    std::atomic<int> nFirst{0};
    std::atomic<bool> bEnd{false};
    std::atomic<int> nListReq{0};  // counted before answering (the logger runs after)
    TreeServer srv(tree.dir.Path(), [&](httplib::Server& s) {
        s.Get("/live.m3u8", [&](const httplib::Request&, httplib::Response& res) {
            nListReq++;
            int n = nFirst.load();
            if (n < 0) {
                res.status = 503;
                return;
            }
            std::string t = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(n) + "\n";
            // The window always has three entries: 0 to 2 at first, then 2 to 4, and finally 3 to
            // 5.
            for (int i = n; i < n + 3; i++)
                t += "#EXTINF:1.000000,\n" + tree.lstSeg[size_t(i)] + "\n";
            if (bEnd)
                t += "#EXT-X-ENDLIST\n";
            res.set_content(t, "application/vnd.apple.mpegurl");
        });
    });
    // Declared before the feeder, so the real clock comes back only after the feeder is destroyed.
    FakeClock clock;
    Feeder f;
    ASSERT_EQ(f.Open(srv.Url("/live.m3u8")), (int32_t)BV_OK);
    EXPECT_EQ(f.hls.IsLive(), 1);
    EXPECT_TRUE(f.inst.GetPlayStatus()->m_bLive.load());
    EXPECT_EQ(f.inst.GetPlayStatus()->m_nDuration.load(), 40000);
    ASSERT_TRUE(f.Run([&] { return f.hls.GetCurrentIndex() == 3; }));
    // Nothing is fetched again before the interval: the clock stands still.
    f.Run([] { return false; }, 300);
    // One request is the first fetch of the playlist; running on for 300 ms of real time must not
    // add another.
    EXPECT_EQ(nListReq.load(), 1);
    EXPECT_EQ(f.nRefresh, 0);

    nFirst = 2;  // overlaps by one: segments 3 and 4 are new
    // The target duration is 1 s, so 1001 ms goes just past the refresh interval.
    clock.Advance(1001);
    ASSERT_TRUE(f.Run([&] { return f.hls.GetCurrentIndex() == 5; }));
    EXPECT_EQ(f.nRefresh, 1);
    EXPECT_EQ(f.hls.GetSegments().size(), 5u);

    // A failing refresh is not repeated until the interval passed again.
    nFirst = -1;
    clock.Advance(1001);
    f.Run([] { return false; }, 300);
    EXPECT_EQ(f.nRefresh, 2);
    // Two lists that were answered plus the failed one. The 300 ms of real time would show a
    // second attempt if there were one.
    EXPECT_EQ(nListReq.load(), 3);
    clock.Advance(1001);
    f.Run([&] { return f.nRefresh == 3; }, 2000);
    EXPECT_EQ(f.nRefresh, 3);
    EXPECT_EQ(nListReq.load(), 4);

    nFirst = 3;
    bEnd = true;
    clock.Advance(1001);
    // The last window, 3 to 5, adds only segment 5 and carries the end tag. This ends live mode
    // and lets the inner source get its end mark.
    ASSERT_TRUE(f.RunToEnd());
    EXPECT_FALSE(f.hls.IsLive());
    EXPECT_FALSE(f.inst.GetPlayStatus()->m_bLive.load());
    EXPECT_EQ(f.hls.GetSegments().size(), 6u);
    std::string strWant;
    for (size_t i = 0; i < 6; i++) {
        strWant += tree.Raw(i);
        // The windows overlapped, yet no segment may have been fetched twice.
        EXPECT_EQ(srv.Count("/" + tree.lstSeg[i]), 1) << tree.lstSeg[i];
    }
    EXPECT_TRUE(f.hls.Inner()->strBytes == strWant);
    // Six segments of 1 s each: once the list has ended, its real length replaces the value
    // reported while live.
    EXPECT_EQ(f.hls.GetDuration(), 6000);
}

TEST(CSourceHlsTest, SavedLocalPlaylistHoldsPlainSegmentsAndPlaysBack)
{
    HlsTree tree("-hls_segment_filename seg%03d.ts", 1);
    ASSERT_TRUE(tree.bOk);
    TreeServer srv(tree.dir.Path());
    testkit::TempDir save;
    std::string strSaveDir = save.File("rec");
    std::string strPlain;
    for (size_t i = 0; i < tree.lstSeg.size(); i++)
        strPlain += tree.Plain(i);
    {
        Feeder f;
        // Set before the playlist is opened, so that saving covers the first segment as well.
        f.inst.m_strHlsSaveDir = strSaveDir;
        ASSERT_EQ(f.Open(srv.Url("/index.m3u8")), (int32_t)BV_OK);
        ASSERT_TRUE(f.RunToEnd());
        ASSERT_EQ(f.hls.WritePlaylist(), (int32_t)BV_OK);
    }
    CBaseFile list((strSaveDir + "/index.m3u8").c_str(), true, -1);
    ASSERT_NE(list.GetBuff(), nullptr);
    // There is no key tag in the expected list, because the segments are saved decrypted. A key
    // tag would make a player decrypt them a second time.
    std::string strWant = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-MEDIA-SEQUENCE:1\n";
    for (const std::string& strSeg : tree.lstSeg)
        strWant += "#EXTINF:1.0000,\n" + strSeg + "\n";
    strWant += "#EXT-X-ENDLIST\n";
    EXPECT_EQ(std::string(list.GetData(), size_t(list.GetLength())), strWant);
    for (size_t i = 0; i < tree.lstSeg.size(); i++)
        EXPECT_TRUE(testkit::ReadFile(strSaveDir + "/" + tree.lstSeg[i]) == tree.Plain(i)) << tree.lstSeg[i];

    // The saved playlist through the same source, from the local folder.
    Feeder g;
    // Opened by its path, without a server. The plaintext must come out again although no key is
    // involved any more.
    ASSERT_EQ(g.Open(strSaveDir + "/index.m3u8"), (int32_t)BV_OK);
    ASSERT_EQ(g.hls.GetSegments().size(), tree.lstSeg.size());
    ASSERT_TRUE(g.RunToEnd());
    EXPECT_TRUE(g.hls.Inner()->strBytes == strPlain);
}

TEST(CSourceHlsTest, SaveControlEndsSavingWithThePlaylistAndNamesStayUnique)
{
    testkit::TempDir dir;
    std::string strSeg(3000, '\x47');
    testkit::WriteFile(dir.File("a.ts"), strSeg);
    // Three entries that differ only in their query: the server answers each with a.ts, but the
    // saved files need names of their own.
    testkit::WriteFile(dir.File("index.m3u8"),
                       "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:1.5,\na.ts\n#EXTINF:2.25,\na.ts?x=1\n"
                       "#EXTINF:1,\na.ts?x=2\n#EXT-X-ENDLIST\n");
    TreeServer srv(dir.Path());
    Feeder f;
    std::string strSaveDir = dir.File("rec");
    f.inst.m_strHlsSaveDir = strSaveDir;
    ASSERT_EQ(f.Open(srv.Url("/index.m3u8")), (int32_t)BV_OK);
    // Two segments have been handed on at this point, so the saved list must hold these two and
    // not the third.
    ASSERT_TRUE(f.Run([&] { return f.hls.GetCurrentIndex() == 2; }));
    f.inst.m_nHlsSaveMode = -1;  // the next ended item writes the playlist and ends saving
    ASSERT_TRUE(f.RunToEnd());
    // An emptied folder name is the sign that saving has ended.
    EXPECT_TRUE(f.inst.m_strHlsSaveDir.empty());
    CBaseFile list((strSaveDir + "/index.m3u8").c_str(), true, -1);
    ASSERT_NE(list.GetBuff(), nullptr);
    std::string strList(list.GetData(), size_t(list.GetLength()));
    // The second entry would be a.ts again once its query is dropped, so it gets a name built from
    // its index instead.
    EXPECT_EQ(strList, "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-MEDIA-SEQUENCE:1\n#EXTINF:1.5000,\na.ts\n"
                       "#EXTINF:2.2500,\nseg00001_1.ts\n#EXT-X-ENDLIST\n");
    EXPECT_TRUE(testkit::ReadFile(strSaveDir + "/a.ts") == strSeg);
    EXPECT_TRUE(testkit::ReadFile(strSaveDir + "/seg00001_1.ts") == strSeg);
}

// A segment fetch that fails is tried again from where it broke off: the
// first segment's body is cut after 1000 bytes, the last one answers 503
// once. Every byte still reaches the inner source, in order, and the end
// comes only after the last segment.
TEST(CSourceHlsTest, FailedSegmentFetchesAreTriedAgainFromWhereTheyBroke)
{
    HlsTree tree("-hls_segment_filename seg%03d.ts", 0, 2);
    ASSERT_TRUE(tree.bOk);
    ASSERT_GE(tree.lstSeg.size(), 2u);
    const std::string strFirst = tree.Raw(0), strLast = tree.Raw(tree.lstSeg.size() - 1);
    const std::string strLastPath = "/" + tree.lstSeg.back();
    // Out of the served folder, so the routes below answer for them.
    std::remove(tree.dir.File(tree.lstSeg[0]).c_str());
    std::remove(tree.dir.File(tree.lstSeg.back()).c_str());
    std::atomic<int> nFirstCalls{0}, nLastCalls{0};
    TreeServer srv(tree.dir.Path(), [&](httplib::Server& s) {
        s.Get("/" + tree.lstSeg[0], [&](const httplib::Request&, httplib::Response& res) {
            // The counter is read before it goes up: the first call sees 0 and is cut short below,
            // the next one gets the whole content.
            if (nFirstCalls++ > 0) {
                res.set_content(strFirst, "video/mp2t");  // answers the Range of the retry itself
                return;
            }
            // The full size is announced but only 1000 bytes follow, so the client can tell that
            // the body is incomplete.
            res.set_content_provider(strFirst.size(), "video/mp2t", [&](size_t, size_t, httplib::DataSink& sink) {
                sink.write(strFirst.data(), 1000);
                return false;  // the connection drops mid-body
            });
        });
        s.Get(strLastPath, [&](const httplib::Request&, httplib::Response& res) {
            if (nLastCalls++ == 0) {
                res.status = 503;
                return;
            }
            res.set_content(strLast, "video/mp2t");
        });
    });
    Feeder f;
    ASSERT_EQ(f.Open(srv.Url("/index.m3u8")), (int32_t)BV_OK);
    ASSERT_TRUE(f.RunToEnd());
    std::string strAll = strFirst;
    // Adds the segments between the first and the last, whose files are still in the folder. With
    // just two segments there are none.
    for (size_t i = 1; i + 1 < tree.lstSeg.size(); i++)
        strAll += tree.Raw(i);
    EXPECT_TRUE(f.hls.Inner()->strBytes == strAll + strLast)
        << "bytes differ: " << f.hls.Inner()->strBytes.size() << " of " << (strAll + strLast).size();
    // One failure and one new attempt each: more calls would mean that good data was fetched
    // again.
    EXPECT_EQ(nFirstCalls.load(), 2);
    EXPECT_EQ(nLastCalls.load(), 2);
    bool bResumed = false;
    for (auto& r : srv.Requests())
        bResumed = bResumed || (r.first == "/" + tree.lstSeg[0] && r.second == "bytes=1000-");
    EXPECT_TRUE(bResumed) << "the cut segment is asked for from its 1000th byte";
}

// Six keys on a server that never answers: a stop ends the fetch at once and
// the other keys are not asked for; without a stop all of them together get
// no more than the read time-out.
TEST(CSourceHlsTest, KeyFetchesEndOnStopAndShareTheReadTimeout)
{
    std::atomic<bool> bRelease{false};
    // Holds every request until the test lets go, so a key fetch can end only through a stop or a
    // time-out on the client's side.
    mediatest::RawServer raw([&](const std::string&) {
        while (!bRelease.load())
            SleepMs(5);
        return std::string();
    });
    testkit::TempDir dir;
    std::string strList = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
    for (int i = 0; i < 6; i++)
        strList += "#EXT-X-KEY:METHOD=AES-128,URI=\"" + raw.Url("/k" + std::to_string(i)) + "\"\n#EXTINF:1.0,\nseg" +
                   std::to_string(i) + ".ts\n";
    testkit::WriteFile(dir.File("index.m3u8"), strList + "#EXT-X-ENDLIST\n");
    auto skipped = [](mediatest::LogCapture& log) {
        std::string s = log.All();
        int n = 0;
        // Each message found stands for one key that was passed over. Moving p on by one keeps the
        // search from finding the same message again.
        for (size_t p = 0; (p = s.find("(stopped or out of time)", p)) != std::string::npos; p++)
            n++;
        return n;
    };
    {
        mediatest::LogCapture log;
        Feeder f;
        f.inst.SetCallback(mediatest::CaptureInstLog, &log);
        // Open waits for the keys, so it runs on a thread of its own while this one issues the
        // stop.
        std::thread th([&] { f.Open(dir.File("index.m3u8")); });
        // Waits for up to 2000 * 5 ms = 10 s. A stop before the first request would leave nothing
        // to interrupt.
        for (int i = 0; i < 2000 && raw.Heads().empty(); i++)
            SleepMs(5);  // until the first key is asked for
        EXPECT_FALSE(raw.Heads().empty());
        f.hls.SetStop(true);
        th.join();
        EXPECT_EQ(raw.Heads().size(), 1u) << "no key is asked for after the stop";
        // Of six keys one was being fetched and five are passed over. All six remain as entries,
        // though without their bytes.
        EXPECT_EQ(skipped(log), 5);
        EXPECT_EQ(f.hls.GetKeyCount(), 6u);
    }
    {
        mediatest::LogCapture log;
        Feeder f;
        f.inst.SetCallback(mediatest::CaptureInstLog, &log);
        // 1500 ms for all six keys together. With room for two tries at most, at least four keys
        // must be passed over.
        f.inst.m_nReadTimeout = 1500;
        f.Open(dir.File("index.m3u8"));
        // The stall rule may end the first try before the time-out: room for a second one, no more.
        EXPECT_GE(skipped(log), 4);
    }
    // Must happen before raw is destroyed, because its handler loops until the flag is set.
    bRelease = true;
}

// The next segment may be asked for while the current one, fetched in full,
// still waits to be handed on; when it arrives first it is kept, not taken
// for a fetch from before a seek (which cut the stream short at the segment
// boundary, both segments fetched and the second never played).
TEST(CSourceHlsTest, NextSegmentFetchedBeforeTheCurrentIsHandedOnIsKept)
{
    HlsTree tree("-hls_segment_filename seg%03d.ts", 0, 2);
    ASSERT_TRUE(tree.bOk);
    ASSERT_EQ(tree.lstSeg.size(), 2u);
    TreeServer srv(tree.dir.Path());
    Feeder f;
    ASSERT_EQ(f.Open(srv.Url("/index.m3u8")), (int32_t)BV_OK);
    // Set after the playlist is open but before the first step, so both segments are fetched while
    // neither can be handed on.
    f.hls.bHold = true;
    // Both fetched and reported, nothing handed on yet.
    EXPECT_TRUE(f.Run([&] { return f.hls.GetPendingIndexes().empty() && f.hls.GetFetchingCount() == 0; }));
    // The second segment was fetched while the first was still waiting. After the release it must
    // be played from what was kept, or the comparison below comes up short.
    EXPECT_EQ(srv.Count("/" + tree.lstSeg[1]), 1);
    f.hls.bHold = false;
    ASSERT_TRUE(f.RunToEnd());
    EXPECT_TRUE(f.hls.Inner()->strBytes == Concat(tree))
        << "bytes differ: " << f.hls.Inner()->strBytes.size() << " of " << Concat(tree).size();
}
