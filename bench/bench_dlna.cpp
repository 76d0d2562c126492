// DLNA renderer beside real peers, between two network namespaces joined by a
// veth pair (needs root): the file route against nginx for 1 GiB, and
// GetTransportInfo round trips with 4 clients.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

#include "bench/BenchTemp.h"
#include "foundation/BVUtilTime.h"
#include "services/CDlnaRend.h"
#include "services/IDlnaHost.h"

namespace {

// Measures a DLNA renderer and nginx across a veth link, with the servers in namespace 0 and the
// clients in namespace 1. The first benchmark to call World() builds the shared state: the
// namespaces, the big file, nginx as a child process and a CDlnaRend inside this process. The file
// benchmarks go through Fetch, which times a curl process in namespace 1; the GetTransportInfo
// benchmark goes through RoundTrips, whose threads enter namespace 1 themselves. Both paths check
// bOk before they contact a server, and the static CWorld tears the setup down at exit. Index i
// means the same side in kNs, kDev and kAddr.
const std::string kNs[2] = {"olvbench_a", "olvbench_b"};
const std::string kDev[2] = {"olvbencha", "olvbenchb"};
const std::string kAddr[2] = {"10.215.0.1", "10.215.0.2"};
const std::string kDir = benchtmp::TempFolder("dlna");
// Uses kDir, so it must stay below it: these objects are initialized in order of definition.
const std::string kBig = kDir + "/big.bin";
constexpr int64_t kBigSize = int64_t(1) << 30;
constexpr int kNginxPort = 8080;

int Sh(const std::string& cmd)
{
    return std::system(cmd.c_str());
}

std::string In(int i, const std::string& cmd)
{
    return "ip netns exec " + kNs[i] + " " + cmd;
}

// setns moves just the calling thread. The descriptor can be closed at once, since the thread then
// holds the namespace itself; a failed open skips both setns and close.
bool EnterNs(int i)
{
    int fd = open(("/run/netns/" + kNs[i]).c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0)
        close(fd);
    return ok;
}

// Minimal host for the renderer: GetDlnaFile names the big file, while the setters and the event
// callback drop their arguments.
class CHost : public IDlnaHost
{
public:
    void LockUi() override { m_mtx.lock(); }
    void UnlockUi() override { m_mtx.unlock(); }
    std::string GetText(const char*) override { return "bench"; }
    BVEngnOps* GetEngine() override { return nullptr; }
    std::string GetCurrentUrl() override { return std::string(); }
    std::string GetDlnaFile() override { return kBig; }
    void SetDlnaFile(const std::string&) override {}
    void SetDlnaLink(const std::string&) override {}
    void SetDlnaTitle(const std::string&) override {}
    void OnDlnaEvent(int32_t, int32_t, int32_t, const std::string&) override {}
    CSsdpClient* GetSsdpClient() override { return nullptr; }

private:
    std::mutex m_mtx;
};

// The child leads a process group of its own, so a signal to -pid reaches the shell and what it
// started. _exit after a failed exec skips the exit handlers copied from the parent.
pid_t Spawn(const std::string& cmd)
{
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        execl("/bin/sh", "sh", "-c", cmd.c_str(), (char*)nullptr);
        _exit(127);
    }
    return pid;
}

void Reap(pid_t pid)
{
    // nNginx stays -1 when setup stops early; kill(-pid) would then signal process 1, and a pid of
    // 0 would signal the caller's own group.
    if (pid <= 0)
        return;
    kill(-pid, SIGTERM);
    int status = 0;
    // waitpid returns 0 while the shell still runs, so the group gets about 300 * 10 ms = 3 s to
    // stop before SIGKILL.
    for (int i = 0; i < 300 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        SleepMs(10);
    // The group may outlive its shell.
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
}

// Namespaces, the file, the renderer in A, nginx in A.
struct CWorld
{
    bool bOk = false;
    // Declared before pRend, so it is destroyed after the renderer that was given its address.
    CHost host;
    std::unique_ptr<CDlnaRend> pRend;
    pid_t nNginx = -1;

    CWorld()
    {
        if (geteuid() != 0)
            return;
        Sh("ip netns del " + kNs[0] + " 2>/dev/null; ip netns del " + kNs[1] + " 2>/dev/null");
        // Both veth ends are created straight in their namespaces. The steps are joined with &&,
        // so one failure stops the rest and leaves bOk false.
        std::string s = "ip netns add " + kNs[0] + " && ip netns add " + kNs[1] + " && ip link add " + kDev[0] +
                        " netns " + kNs[0] + " type veth peer name " + kDev[1] + " netns " + kNs[1];
        for (int i = 0; i < 2; ++i)
            s += " && ip -n " + kNs[i] + " addr add " + kAddr[i] + "/24 dev " + kDev[i] + " && ip -n " + kNs[i] +
                 " link set lo up && ip -n " + kNs[i] + " link set " + kDev[i] + " up && ip -n " + kNs[i] +
                 " route add default dev " + kDev[i];
        if (Sh(s) != 0)
            return;
        // truncate makes a sparse file: 1 << 30 = 1073741824 bytes that read as zeros, without
        // writing them.
        Sh("mkdir -p " + kDir + " && truncate -s " + std::to_string(kBigSize) + " " + kBig);
        std::ofstream conf(kDir + "/nginx.conf");
        // "daemon off" keeps nginx in the process group made by Spawn, where Reap can reach it.
        conf << "daemon off; worker_processes 1; pid " << kDir << "/nginx.pid; error_log " << kDir
             << "/nginx.err;\nevents {}\nhttp { access_log off; sendfile on; server { listen " << kAddr[0] << ":"
             << kNginxPort << "; root " << kDir << "; } }\n";
        // Empties the stream buffer into the file before nginx reads it.
        conf.close();
        nNginx = Spawn(In(0, "nginx -c " + kDir + "/nginx.conf -p " + kDir));
        // A helper thread enters the namespace so that the calling thread stays where it was.
        // Sockets opened and threads started from the helper belong to namespace 0 even after it
        // ends.
        std::thread t([this] {
            if (!EnterNs(0))
                return;
            pRend.reset(new CDlnaRend(&host));
            pRend->Start();
        });
        t.join();
        for (int i = 0; i < 300 && !(pRend && pRend->IsListening()); ++i)
            SleepMs(10);
        bOk = pRend && pRend->IsListening();
    }
    ~CWorld()
    {
        // The renderer goes first, while its host and the served file still exist.
        pRend.reset();
        Reap(nNginx);
        Sh("ip netns del " + kNs[0] + " 2>/dev/null; ip netns del " + kNs[1] + " 2>/dev/null; rm -rf " + kDir);
    }
};

CWorld& World()
{
    static CWorld w;
    return w;
}

void Fetch(benchmark::State& state, int port, const std::string& path)
{
    if (!World().bOk) {
        state.SkipWithError("needs root, nginx and network namespaces");
        return;
    }
    // With -f an HTTP error status fails the command, so a short error page cannot pass for a fast
    // fetch.
    std::string cmd = In(1, "curl -s -f -o /dev/null http://" + kAddr[0] + ":" + std::to_string(port) + path);
    for (auto _ : state)
        if (Sh(cmd) != 0)
            state.SkipWithError("fetch failed");
    state.SetBytesProcessed(state.iterations() * kBigSize);
}

void BM_FileRoute_Olvar(benchmark::State& state)
{
    Fetch(state, kDlnaPort, "/dlna/big.bin");
}
void BM_FileRoute_Nginx(benchmark::State& state)
{
    Fetch(state, kNginxPort, "/big.bin");
}
// The transfer runs in child processes, so the rate has to come from wall time rather than this
// thread's CPU time.
BENCHMARK(BM_FileRoute_Olvar)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FileRoute_Nginx)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

const std::string kInfoBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\r\n<s:Body>\r\n<u:GetTransportInfo "
    "xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\">\r\n<InstanceID>0</InstanceID>\r\n"
    "</u:GetTransportInfo>\r\n</s:Body>\r\n</s:Envelope>\r\n";

void RoundTrips(benchmark::State& state, int nsIndex, const std::string& addr, int port, const std::string& path)
{
    if (!World().bOk || path.empty()) {
        state.SkipWithError("needs root and network namespaces");
        return;
    }
    // Every benchmark thread is a client on the other side of the veth pair.
    thread_local int nIn = -1;
    // The namespace stays with the thread, so a thread already inside skips setns on a later run.
    if (nIn != nsIndex && EnterNs(nsIndex))
        nIn = nsIndex;
    if (nIn != nsIndex) {
        state.SkipWithError("cannot enter the namespace");
        return;
    }
    httplib::Client cli(addr, port);
    cli.set_tcp_nodelay(true);
    httplib::Headers h = {{"SOAPAction", "\"urn:schemas-upnp-org:service:AVTransport:1#GetTransportInfo\""}};
    for (auto _ : state) {
        auto res = cli.Post(path.c_str(), h, kInfoBody, "text/xml; charset=\"utf-8\"");
        if (!res || res->status != 200) {
            state.SkipWithError(res ? ("status " + std::to_string(res->status)).c_str() : "no answer");
            break;
        }
    }
    // The library adds up the threads' counts: four threads with 1000 round trips each report 4000
    // items.
    state.SetItemsProcessed(state.iterations());
}

void BM_TransportInfo_Olvar(benchmark::State& state)
{
    RoundTrips(state, 1, kAddr[0], kDlnaPort, "/AVTransport/action");
}
BENCHMARK(BM_TransportInfo_Olvar)->Threads(4)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
