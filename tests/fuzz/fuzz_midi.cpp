// Standard MIDI files: read, dump as JSON text, convert into a score document
// and write the document.
#include <string>

#include "foundation/CDornJson.h"
#include "score/midi/CDavaMidiConvert.h"
#include "score/midi/CDavaMidiReader.h"
#include "tests/fuzz/FuzzKit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    CDavaMidiReader reader;
    if (!reader.Parse(pData, nSize))
        return 0;
    std::string dump = reader.ToJson().dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    CDornJson doc;
    if (CDavaMidiConvert::ConvertReader(reader, doc.GetRoot()) >= 0) {
        int len = 0;
        doc.Serialize(nullptr, &len, false);
    }
    return 0;
}
