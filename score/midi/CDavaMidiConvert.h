// Conversion of a Standard MIDI File into a score document: a "format" object
// and a "data" object of bars ("bar_1", ...) holding their notes, appended to
// the document's root. The score page runs it when it opens a MIDI file.
#pragma once

#include <cstddef>
#include <cstdint>

class CJsonNode;
class CDavaMidiReader;

class CDavaMidiConvert
{
public:
    // More bars than this are refused: only a corrupt or absurd file needs them.
    static constexpr int32_t kMaxBars = 20000;
    // The reader's dump, written to the application folder in debug runs.
    static constexpr const char* kDumpFile = "bvDump.json";

    // Reads the file at szPath (through the file layer) and appends the score to
    // pRoot. The file's length in ms, or BV_ERR_NOTHANDLED (unreadable, no tempo or
    // time signature, no notes), BV_ERR_FAILED (not a MIDI file), BV_ERR_DATA (a
    // bar length of 0 or less, too many bars); on any error pRoot is left as it
    // was. With szDumpPath the reader's dump is written there as well.
    static int32_t ConvertMidi(const char* szPath, CJsonNode* pRoot, const char* szDumpPath = nullptr);
    // The same on bytes in memory.
    static int32_t ConvertData(const uint8_t* pData, size_t nSize, CJsonNode* pRoot,
                               const char* szDumpPath = nullptr);
    // The same on a parsed reader.
    static int32_t ConvertReader(const CDavaMidiReader& reader, CJsonNode* pRoot);
};
