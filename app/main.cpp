#include "app/main/BVAppStart.h"
#include "app/main/BVViewProbe.h"
#include "app/window/CViewGlfw.h"
#include "foundation/BVUtilFile.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

void OnSignal(int)
{
    CViewGlfw::RequestQuit();
}

}  // namespace

int main()
{
    // Log lines go to stdout; written to a file they would otherwise wait in a block buffer
    // until the program ends.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Ctrl-C and a plain kill close the window the orderly way.
    struct sigaction sa = {};
    sa.sa_handler = &OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    if (BVPrepareStart(BVResourceFolder(), GetAppFolder()) != 0)
        return 0;
    CViewLinux host;
    std::unique_ptr<BVViewProbe> pProbe;
    if (const char* szProbe = std::getenv(BVViewProbe::kEnvName); szProbe != nullptr && szProbe[0] != 0) {
        pProbe = std::make_unique<BVViewProbe>(szProbe);
        host.m_fnAfterFrame = [&pProbe](CViewGlfw* p) { pProbe->AfterFrame(p); };
    }
    host.Run(nullptr);
    return 0;
}
