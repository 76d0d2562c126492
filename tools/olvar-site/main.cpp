// olvar-site: the local site as a program.
//   olvar-site [--host H] [--port N] [--root DIR] [--db FILE] [--tls CERT KEY]
//              [--journal FILE] [--seed SQLFILE] [--demo] [--max-body BYTES]
// Prints the port on a line of its own once it serves, then serves until
// SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/olvar-site/Site.h"

namespace {

int Usage()
{
    fprintf(stderr,
            "usage: olvar-site [--host H] [--port N] [--root DIR] [--db FILE] [--tls CERT KEY]\n"
            "                  [--journal FILE] [--seed SQLFILE] [--demo] [--max-body BYTES]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    olvar::site::SiteOptions o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string port;
        if (a == "--host") {
            if (!next(o.host))
                return Usage();
        } else if (a == "--port") {
            if (!next(port))
                return Usage();
            char* end = nullptr;
            long n = strtol(port.c_str(), &end, 10);
            if (*end != '\0' || n < 0 || n > 65535)
                return Usage();
            o.port = static_cast<int>(n);
        } else if (a == "--root") {
            if (!next(o.root))
                return Usage();
        } else if (a == "--db") {
            if (!next(o.db))
                return Usage();
        } else if (a == "--tls") {
            if (!next(o.tlsCert) || !next(o.tlsKey))
                return Usage();
        } else if (a == "--journal") {
            if (!next(o.journalFile))
                return Usage();
        } else if (a == "--seed") {
            if (!next(o.seedFile))
                return Usage();
        } else if (a == "--max-body") {
            std::string bytes;
            if (!next(bytes))
                return Usage();
            char* end = nullptr;
            unsigned long long n = strtoull(bytes.c_str(), &end, 10);
            if (bytes.empty() || *end != '\0' || n == 0)
                return Usage();
            o.maxBody = static_cast<size_t>(n);
        } else if (a == "--demo") {
            o.demo = true;
        } else {
            return Usage();
        }
    }

    // Block the stop signals before any thread starts, then wait for one.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    olvar::site::Site site;
    int port = site.Start(o);
    if (port == 0) {
        fprintf(stderr, "olvar-site: %s\n", site.Error().c_str());
        return 1;
    }
    printf("%d\n", port);
    fflush(stdout);
    int sig = 0;
    sigwait(&stopSignals, &sig);
    site.Stop();
    return 0;
}
