// HLS trees made by the ffmpeg CLI and a loopback server that serves them,
// counts requests and lets a test answer some paths itself.
#pragma once

#include "foundation/BVUtilTime.h"
#include "tests/kit/TestKit.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace hlstest {

// Writes an HLS VOD of `seconds` seconds with 1-second segments into dir
// (dir/index.m3u8, dir/seg%03d.ts); extra arguments go before the output.
inline bool MakeVod(const std::string& dir, int seconds, const std::string& extra = "")
{
    std::filesystem::create_directories(dir);
    std::string cmd = "ffmpeg -nostdin -y -hide_banner -loglevel error " + testkit::StdSource(seconds) +
                      " -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 -c:a aac -f hls -hls_time 1"
                      " -hls_playlist_type vod " +
                      extra + " -hls_segment_filename '" + dir + "/seg%03d.ts' '" + dir + "/index.m3u8'";
    return testkit::Run(cmd) == 0 && std::filesystem::exists(dir + "/index.m3u8");
}

// Duration in seconds of a local playlist as ffprobe reads it; -1 on failure.
inline double ProbeDuration(const std::string& path, const std::string& tmpFile)
{
    std::string cmd = "ffprobe -v error -allowed_extensions ALL -show_entries format=duration -of csv=p=0 '" + path +
                      "' > '" + tmpFile + "' 2>/dev/null";
    if (testkit::Run(cmd) != 0)
        return -1;
    std::string out = testkit::ReadFile(tmpFile);
    return out.empty() ? -1 : std::atof(out.c_str());
}

class HlsServer
{
public:
    // Answers a request itself when it returns true.
    typedef std::function<bool(const std::string& path, httplib::Response& res)> Hook;

    explicit HlsServer(const std::string& root) : m_strRoot(root)
    {
        m_srv.Http().Get("/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
            Hook hook;
            {
                std::lock_guard<std::mutex> lk(m_mtx);
                m_counts[req.path]++;
                hook = m_hook;
            }
            if (hook && hook(req.path, res))
                return;
            std::string file = m_strRoot + req.path;
            if (req.path.find("..") != std::string::npos || !std::filesystem::is_regular_file(file)) {
                res.status = 404;
                res.set_content("<!DOCTYPE html><html><body>404</body></html>", "text/html");
                return;
            }
            res.set_content(testkit::ReadFile(file), "application/octet-stream");
        });
    }
    bool Start() { return m_srv.Start(); }
    std::string Url(const std::string& path) const { return m_srv.Url(path); }
    void SetHook(Hook hook)
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        m_hook = std::move(hook);
    }
    int Count(const std::string& path)
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        return m_counts[path];
    }

private:
    std::string m_strRoot;
    testkit::LoopbackServer m_srv;
    std::mutex m_mtx;
    std::map<std::string, int> m_counts;
    Hook m_hook;
};

using testkit::WaitFor;

// A tick source the test moves by hand.
struct ManualTicks
{
    static std::atomic<int64_t>& Now()
    {
        static std::atomic<int64_t> now{5000};
        return now;
    }
    static int64_t Source() { return Now().load(); }
    ManualTicks() { SetTickSource(&ManualTicks::Source); }
    ~ManualTicks() { SetTickSource(nullptr); }
    void Advance(int64_t ms) { Now() += ms; }
};

}  // namespace hlstest
