/*
 * Encodes RGBA pixels as a PNG in memory, then writes the file in one go. WritePng puts a filter
 * byte before each row, deflates the rows and wraps the result in checksummed chunks. Folders and
 * file are touched only after compression succeeds.
 */
#include "tests/kit/PngWriter.h"

#include <zlib.h>

#include <cstdio>
#include <sys/stat.h>

namespace testkit {

namespace {

void Put32(std::string& s, uint32_t v)
{
    // High byte first, as PNG requires: 640 becomes 00 00 02 80.
    for (int i = 3; i >= 0; --i)
        s.push_back((char)((v >> (i * 8)) & 0xFF));
}

void Chunk(std::string& out, const char* szType, const std::string& strData)
{
    Put32(out, (uint32_t)strData.size());
    std::string strBody = std::string(szType, 4) + strData;
    out += strBody;
    // The checksum covers type and data, but not the length.
    Put32(out, (uint32_t)crc32(0, reinterpret_cast<const Bytef*>(strBody.data()), (uInt)strBody.size()));
}

void MakeFolders(const std::string& strPath)
{
    // "/a/b/c.png" makes /a, then /a/b. Failures, such as an existing folder, are ignored; a
    // folder still missing makes fopen fail.
    for (size_t n = strPath.find('/', 1); n != std::string::npos; n = strPath.find('/', n + 1))
        mkdir(strPath.substr(0, n).c_str(), 0755);
}

}  // namespace

bool WritePng(const std::string& strPath, int nWidth, int nHeight, const std::vector<uint8_t>& lstRgba)
{
    if (nWidth <= 0 || nHeight <= 0 || lstRgba.size() < (size_t)nWidth * nHeight * 4)
        return false;
    std::string strRaw;
    strRaw.reserve((size_t)(nWidth * 4 + 1) * nHeight);
    for (int y = 0; y < nHeight; ++y) {
        strRaw.push_back(0);  // no filter
        strRaw.append(reinterpret_cast<const char*>(&lstRgba[(size_t)y * nWidth * 4]), (size_t)nWidth * 4);
    }
    uLongf nPacked = compressBound((uLong)strRaw.size());
    std::string strPacked(nPacked, '\0');
    if (compress2(reinterpret_cast<Bytef*>(&strPacked[0]), &nPacked, reinterpret_cast<const Bytef*>(strRaw.data()),
                  (uLong)strRaw.size(), 6) != Z_OK)
        return false;
    // compress2 has replaced the upper bound in nPacked with the real size.
    strPacked.resize(nPacked);
    std::string out("\x89PNG\r\n\x1a\n", 8);
    std::string strHead;
    Put32(strHead, (uint32_t)nWidth);
    Put32(strHead, (uint32_t)nHeight);
    strHead += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter, no interlace
    Chunk(out, "IHDR", strHead);
    Chunk(out, "IDAT", strPacked);
    Chunk(out, "IEND", std::string());
    MakeFolders(strPath);
    FILE* pFile = fopen(strPath.c_str(), "wb");
    if (pFile == nullptr)
        return false;
    bool bOk = fwrite(out.data(), 1, out.size(), pFile) == out.size();
    // fclose flushes buffered bytes, so a write error may surface only here.
    return fclose(pFile) == 0 && bOk;
}

}  // namespace testkit
