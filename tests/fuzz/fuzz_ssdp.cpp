// SSDP messages as they arrive on the multicast socket: answers and
// announcements fill the device table, searches reach the callback.
#include <string>

#include "services/CSsdpClient.h"
#include "tests/fuzz/FuzzKit.h"

namespace {

struct Callback : CSsdpCallback
{
    int32_t OnSsdpMessage(const char*, const char*, int32_t) override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    static Callback cb;
    static CSsdpClient client(&cb);   // never opened: no socket traffic
    std::string msg(reinterpret_cast<const char*>(pData), nSize);
    client.OnMessage(msg, "127.0.0.1");
    client.GetDevices();
    return 0;
}
