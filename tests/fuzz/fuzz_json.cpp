// JSON and INI documents: parse, write back, parse the written text again.
#include <string>

#include "foundation/CDornJson.h"
#include "tests/fuzz/FuzzKit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const char* text = reinterpret_cast<const char*>(pData);
    {
        CDornJson doc;
        if (doc.Parse(text, (int)nSize) != nullptr) {
            int len = 0;
            const char* out = doc.Serialize(nullptr, &len, false);
            std::string copy(out != nullptr ? out : "", out != nullptr && len > 0 ? (size_t)len : 0);
            CDornJson again;
            again.Parse(copy.data(), (int)copy.size());
            doc.Serialize(nullptr, &len, true);
            doc.FindNode(nullptr, "a", nullptr, true);
        }
    }
    {
        std::string ini(text, nSize);   // the INI reader takes zero-terminated text
        CDornJson doc;
        doc.ParseIni(ini.c_str());
        int len = 0;
        doc.Serialize(nullptr, &len, false);
    }
    return 0;
}
