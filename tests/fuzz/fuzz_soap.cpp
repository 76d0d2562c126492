// SOAP control bodies of the DLNA renderer: the action name, the values the
// actions read (unescaped as the renderer does), and Range headers.
#include <string>

#include "services/CDlnaRend.h"
#include "tests/fuzz/FuzzKit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    static CDlnaRend rend(nullptr, 0, "127.0.0.1");   // never started
    std::string body(reinterpret_cast<const char*>(pData), nSize);
    rend.GetActionName(body);
    for (const char* name : {"InstanceID", "CurrentURI", "CurrentURIMetaData", "Target", "Unit", "Channel",
                             "DesiredVolume", "DesiredMute", "Speed"})
        rend.XmlUnescape(rend.GetXmlValue(body, name));
    int64_t start = 0, end = 0;
    bool ok = false;
    rend.ParseRange(body, 1 << 20, start, end, &ok);
    rend.ParseRange(body, 0, start, end, &ok);
    return 0;
}
