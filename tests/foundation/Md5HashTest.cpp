/*
 * Compares the hex names made by CMd5Hash with names built independently through OpenSSL. Expected
 * appends the class's suffix, hashes the result with Md5 and writes each byte's low nibble first,
 * so both sides must agree on suffix, digest and nibble order. The tests feed byte counts, C
 * strings and null data, and copy each name into a std::string before the same hash object is used
 * again.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <set>
#include <string>

#include "foundation/CMd5Hash.h"

namespace {

void Md5(const std::string& msg, unsigned char* digest)
{
    unsigned int n = 0;
    ASSERT_EQ(EVP_Digest(msg.data(), msg.size(), digest, &n, EVP_md5(), nullptr), 1);
}

// The name rule spelled out with OpenSSL: MD5(data + suffix), each digest
// byte written low nibble first.
std::string Expected(const std::string& data)
{
    std::string msg = data + CMd5Hash::kSuffix;
    unsigned char digest[16];
    Md5(msg, digest);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        // A digest byte 0x90 is written as "09": first 0x90 & 15 = 0, then 0x90 >> 4 = 9.
        out += kHex[digest[i] & 15];
        out += kHex[digest[i] >> 4];
    }
    return out;
}

}  // namespace

TEST(Md5Hash, MatchesTheRuleAcrossBlockBoundaries)
{
    ASSERT_EQ(strlen(CMd5Hash::kSuffix), (size_t)CMd5Hash::kSuffixLen);
    std::string data;
    // One byte is added per round, so the lengths pass each 64-byte MD5 block edge up to 256, also
    // counting the bytes the suffix adds.
    for (int len = 0; len <= 300; ++len) {
        CMd5Hash hash;
        std::string name = hash.GetHexText(data.data(), (int64_t)data.size());
        EXPECT_EQ(name, Expected(data)) << len;
        // The first byte is 11 and the fifth is 4 * 37 + 11 = 159 (0x9f), the first one above
        // 0x7f.
        data += (char)(len * 37 + 11);  // bytes at and above 0x80 included
    }
}

TEST(Md5Hash, NameShapeAndKnownCases)
{
    CMd5Hash hash;
    std::string empty = hash.GetHexText(nullptr, 0);
    EXPECT_EQ(empty, Expected(""));  // the suffix alone is still hashed
    EXPECT_EQ(std::string(hash.GetHexText("")), empty);
    for (const char* text : {"http://127.0.0.1/a.m3u8", "\xe4\xb8\xad\xe6\x96\x87.png", "x"}) {
        std::string name = hash.GetHexText(text);
        ASSERT_EQ(name.size(), 32u);
        EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(name, Expected(text));
    }
    // the nibble exchange: each pair is the usual hex pair reversed
    unsigned char digest[16];
    Md5(std::string("abc") + CMd5Hash::kSuffix, digest);
    char usual[3];
    snprintf(usual, sizeof(usual), "%02x", digest[0]);
    std::string name = hash.GetHexText("abc");
    EXPECT_EQ(name[0], usual[1]);
    EXPECT_EQ(name[1], usual[0]);
}

TEST(Md5Hash, LastByteChangesGiveUnrelatedNames)
{
    std::set<std::string> names;
    std::string base = "http://127.0.0.1:8080/seg00";
    for (char c = '0'; c <= '9'; ++c) {
        CMd5Hash hash;
        std::string name = hash.GetHexText((base + c + ".ts").c_str());
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 10u);
    CMd5Hash a, b;
    std::string x = a.GetHexText("name1"), y = b.GetHexText("name2");
    int same = 0;
    for (int i = 0; i < 32; ++i)
        same += x[i] == y[i];
    EXPECT_LT(same, 12);  // about 2 of 32 positions agree by chance
}

TEST(Md5Hash, LargeInputStreamsThroughBlocks)
{
    // 5,000,000 is 78,125 whole blocks of 64 bytes, so the extra 7 bytes leave a partial block
    // before the suffix is added.
    std::string big(5 * 1000 * 1000 + 7, '\xa5');
    CMd5Hash hash;
    EXPECT_EQ(std::string(hash.GetHexText(big.data(), (int64_t)big.size())), Expected(big));
}
