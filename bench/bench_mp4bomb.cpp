// MP4 sample-count bombs: time and peak memory of our demuxer's open on each
// bomb beside its open of the unmodified file, with ffprobe on the same files
// as the peer. Every measurement runs in a fresh process (this program started
// again, or ffprobe), so its peak resident size is its own; the idle row is
// the floor of our process. Files: the hand-made layouts of the tests and
// ffmpeg-made files (60 s, H.264/AAC) with one count field patched.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "media/containers/CBMp4File.h"
#include "tests/media/CBMp4Bombs.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteAll(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), (std::streamsize)bytes.size());
}

void Put32(std::string& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[at + i] = (char)(v >> (8 * (3 - i)));
}

// The first stsz made constant-size with a bomb count.
std::string PatchStsz(std::string b)
{
    size_t at = b.find("stsz");
    if (at == std::string::npos)
        return std::string();
    Put32(b, at + 8, 1);
    Put32(b, at + 12, mp4bomb::kBomb);
    return b;
}

// The first trun left with its data offset only and a bomb count.
std::string PatchTrun(std::string b)
{
    size_t at = b.find("trun");
    if (at == std::string::npos)
        return std::string();
    Put32(b, at + 4, 0x000001);
    Put32(b, at + 8, mp4bomb::kBomb);
    return b;
}

// Child: opens the file as the feeder does (1 MiB blocks, restarting where
// asked) with the file's size known, as for a local file, and feeds a
// fragmented file's next block. Prints the ms of that (the file is read into
// memory first, as the feeder's blocks are) and the result.
int Child(const std::string& path)
{
    std::string bytes = ReadAll(path);
    auto t0 = std::chrono::steady_clock::now();
    CBMp4File f;
    f.SetFileSize((int64_t)bytes.size());
    int64_t pos = 0;
    int rc = BV_MP4_MOREDATA;
    while (pos < (int64_t)bytes.size()) {
        int32_t n = (int32_t)std::min<int64_t>(1 << 20, (int64_t)bytes.size() - pos);
        int64_t out = 0;
        rc = f.OpenHeader((const uint8_t*)bytes.data() + pos, n, &out);
        if (rc == BV_MP4_NOTFOUND) {
            f.SetReadPos(out);
            pos = out;
        } else if (rc == BV_MP4_MOREDATA) {
            pos += n;
        } else {
            break;
        }
    }
    // A fragmented file's samples come with its fragments: the first block after the open too.
    if (rc == 0 && f.IsFragmented() && pos < (int64_t)bytes.size()) {
        int32_t n = (int32_t)std::min<int64_t>(1 << 20, (int64_t)bytes.size() - pos);
        int64_t fed = f.FeedData(pos, (const uint8_t*)bytes.data() + pos, n);
        if (fed < 0)
            rc = (int)fed;
    }
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    printf("%.2f %d\n", ms, rc);
    return 0;
}

struct Run
{
    double ms = -1;
    long kb = -1;
    std::string out;
};

// Runs argv in a fresh process; wall time and its peak resident size.
Run Spawn(const std::vector<std::string>& argv)
{
    int pipeFd[2];
    Run r;
    if (pipe(pipeFd) != 0)
        return r;
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFd[1], 1);
        int devnull = open("/dev/null", 0);
        if (devnull >= 0)
            dup2(devnull, 2);
        close(pipeFd[0]);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(pipeFd[1]);
    char buf[512];
    ssize_t n;
    while ((n = read(pipeFd[0], buf, sizeof(buf))) > 0)
        r.out.append(buf, (size_t)n);
    close(pipeFd[0]);
    int status = 0;
    struct rusage ru{};
    wait4(pid, &status, 0, &ru);
    r.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    r.kb = ru.ru_maxrss;
    return r;
}

struct Input
{
    std::string name;
    std::string healthy, bomb;   // paths
};

std::string Made(const fs::path& dir, const std::string& name, const std::string& args)
{
    fs::path f = dir / name;
    if (!fs::exists(f)) {
        std::string cmd = "ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc2=size=320x240:rate=25:duration=60 "
                          "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=60 -c:v libx264 -preset "
                          "ultrafast -pix_fmt yuv420p -c:a aac -b:a 32k " + args + " '" + f.string() + "'";
        if (std::system(cmd.c_str()) != 0)
            return std::string();
    }
    return f.string();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && strcmp(argv[1], "--child") == 0)
        return Child(argv[2]);
    if (argc == 2 && strcmp(argv[1], "--idle") == 0)
        return 0;
    fs::path dir = fs::temp_directory_path() / ("olvar_bench_mp4bomb_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::vector<Input> inputs;
    int i = 0;
    for (const auto& c : mp4bomb::Cases()) {
        Input in{std::string("hand-made: ") + c.name, (dir / ("h" + std::to_string(i) + ".mp4")).string(),
                 (dir / ("b" + std::to_string(i) + ".mp4")).string()};
        WriteAll(in.healthy, c.healthy);
        WriteAll(in.bomb, c.bomb);
        inputs.push_back(in);
        i++;
    }
    std::string fast = Made(dir, "fast.mp4", "-movflags +faststart");
    std::string frag = Made(dir, "frag.mp4", "-movflags frag_keyframe+empty_moov");
    if (!fast.empty()) {
        WriteAll((dir / "fast_bomb.mp4").string(), PatchStsz(ReadAll(fast)));
        inputs.push_back({"ffmpeg 60 s, stsz patched", fast, (dir / "fast_bomb.mp4").string()});
    }
    if (!frag.empty()) {
        WriteAll((dir / "frag_bomb.mp4").string(), PatchTrun(ReadAll(frag)));
        inputs.push_back({"ffmpeg 60 s fragmented, trun patched", frag, (dir / "frag_bomb.mp4").string()});
    }
    std::string self = fs::canonical("/proc/self/exe").string();
    Run idle = Spawn({self, "--idle"});
    printf("idle process of ours: peak %ld KB\n\n", idle.kb);
    printf("%-48s %-8s %10s %10s %8s %12s %12s\n", "input", "file", "bytes", "ours ms", "result", "ours peak KB",
           "ffprobe KB");
    for (const Input& in : inputs) {
        for (int k = 0; k < 2; k++) {
            const std::string& path = k == 0 ? in.healthy : in.bomb;
            // Best of three for the time; the peak is the same each run.
            Run best;
            for (int rep = 0; rep < 3; rep++) {
                Run r = Spawn({self, "--child", path});
                if (best.ms < 0 || r.ms < best.ms)
                    best = r;
            }
            double inner = -1;
            int rc = 0;
            // The log may write to stdout too: the figures are the last line.
            size_t last = best.out.rfind('\n', best.out.size() >= 2 ? best.out.size() - 2 : 0);
            sscanf(best.out.c_str() + (last == std::string::npos ? 0 : last + 1), "%lf %d", &inner, &rc);
            Run peer = Spawn({"ffprobe", "-v", "error", "-show_entries", "stream=nb_frames", "-of", "csv=p=0", path});
            printf("%-48s %-8s %10lld %10.2f %8d %12ld %12ld\n", in.name.c_str(), k == 0 ? "healthy" : "bomb",
                   (long long)fs::file_size(path), inner, rc, best.kb, peer.kb);
        }
    }
    fs::remove_all(dir);
    return 0;
}
