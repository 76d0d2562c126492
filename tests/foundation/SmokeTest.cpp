// The foundation's outside libraries link and work: zlib, minizip, OpenSSL.
#include <gtest/gtest.h>
#include <openssl/md5.h>
#include <openssl/evp.h>
#include <unzip.h>
#include <zip.h>
#include <zlib.h>

#include "tests/kit/TestKit.h"

TEST(FoundationSmoke, ZlibMinizipAndOpenSsl)
{
    const char text[] = "olvarvideo";
    Bytef packed[64];
    uLongf packedLen = sizeof(packed);
    // The length 10 leaves out the terminating zero. packedLen holds the room in the buffer before
    // the call and the real packed size after it, which uncompress then needs.
    ASSERT_EQ(compress(packed, &packedLen, reinterpret_cast<const Bytef*>(text), 10), Z_OK);
    Bytef unpacked[16] = {0};
    uLongf unpackedLen = sizeof(unpacked);
    ASSERT_EQ(uncompress(unpacked, &unpackedLen, packed, packedLen), Z_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(unpacked), unpackedLen), text);

    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    ASSERT_EQ(EVP_Digest("abc", 3, md, &len, EVP_md5(), nullptr), 1);
    ASSERT_EQ(len, 16u);
    EXPECT_EQ(md[0], 0x90);  // md5("abc") = 900150983cd24fb0...
    EXPECT_EQ(md[15], 0x72);

    testkit::TempDir dir;
    std::string path = dir.File("t.zip");
    zipFile zf = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zf, nullptr);
    ASSERT_EQ(zipOpenNewFileInZip(zf, "a/b.txt", nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6), ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(zf, text, 10), ZIP_OK);
    zipCloseFileInZip(zf);
    // The archive must be closed before unzOpen, because closing writes the directory that the
    // reader looks for.
    zipClose(zf, nullptr);

    unzFile uf = unzOpen(path.c_str());
    ASSERT_NE(uf, nullptr);
    // Locating makes the entry current; the open and read calls below work on that current entry.
    ASSERT_EQ(unzLocateFile(uf, "a/b.txt", 0), UNZ_OK);
    ASSERT_EQ(unzOpenCurrentFile(uf), UNZ_OK);
    // The read fills 10 of the 16 bytes, so the zeros left over end the string for the comparison.
    char back[16] = {0};
    EXPECT_EQ(unzReadCurrentFile(uf, back, sizeof(back)), 10);
    EXPECT_STREQ(back, text);
    unzCloseCurrentFile(uf);
    unzClose(uf);
}
