#include "app/BVAppStart.h"
#include "app/CViewGlfw.h"
#include "foundation/BVUtilFile.h"

#include <csignal>

namespace {

void OnSignal(int)
{
    CViewGlfw::RequestQuit();
}

}  // namespace

int main()
{
    // Ctrl-C and a plain kill close the window the orderly way.
    struct sigaction sa = {};
    sa.sa_handler = &OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    if (BVPrepareStart(BVResourceFolder(), GetAppFolder()) != 0)
        return 0;
    CViewLinux host;
    host.Run(nullptr);
    return 0;
}
