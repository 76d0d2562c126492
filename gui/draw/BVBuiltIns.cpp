/*
 * Copies the two embedded tables into strings and unscrambles them there, because the linked
 * arrays are constant; each call does the work anew and the caller owns the result.
 */
#include "gui/draw/BVBuiltIns.h"

#include "foundation/CBaseFile.h"

#include <cstddef>
#include <cstdint>

// Written by the build (cmake/EmbedResources.cpp).
extern const unsigned char g_bvIconLibData[];
extern const size_t g_bvIconLibDataSize;
extern const unsigned char g_bvTextTableData[];
extern const size_t g_bvTextTableDataSize;

namespace {

std::string Unscramble(const unsigned char* pData, size_t nSize)
{
    std::string strText(reinterpret_cast<const char*>(pData), nSize);
    // Works in place on the string's own bytes, so the length stays that of the stored data.
    CBaseFile::Scramble(reinterpret_cast<uint8_t*>(&strText[0]), strText.size());
    return strText;
}

}  // namespace

std::string BVBuiltInIconLib()
{
    return Unscramble(g_bvIconLibData, g_bvIconLibDataSize);
}

std::string BVBuiltInTextTable()
{
    return Unscramble(g_bvTextTableData, g_bvTextTableDataSize);
}
