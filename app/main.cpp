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
    if (BVPrepareStart(BVResourceFolder(), GetAppFolder()) != 0)
        return 0;
    // Ctrl-C and a plain kill close the window the orderly way.
    struct sigaction sa = {};
    sa.sa_handler = &OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    CViewLinux host;
    host.Run(nullptr);
    return 0;
}
