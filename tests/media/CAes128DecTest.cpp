// AES-128-CBC segment decryption against the openssl CLI as the oracle.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/BVDefine.h"
#include "media/containers/CAes128Dec.h"
#include "tests/kit/TestKit.h"

namespace {

// The key and IV are kept as hex text because the openssl command line takes them that way; the
// decoder gets the key as bytes through FromHex and the IV as text in Init.
const char* kKeyHex = "000102030405060708090a0b0c0d0e0f";
const char* kIvHex = "f0e0d0c0b0a090807060504030201000";

std::vector<uint8_t> FromHex(const std::string& s)
{
    // Two digits make one byte; an odd last digit is dropped, and std::stoi throws when a pair
    // does not start with a hex digit.
    std::vector<uint8_t> v(s.size() / 2);
    for (size_t i = 0; i < v.size(); i++)
        v[i] = uint8_t(std::stoi(s.substr(2 * i, 2), nullptr, 16));
    return v;
}

// Encrypts with the openssl CLI (PKCS#7 padding).
std::string OpensslEncrypt(const testkit::TempDir& dir, const std::string& plain)
{
    testkit::WriteFile(dir.File("plain.bin"), plain);
    std::string cmd = std::string("openssl enc -aes-128-cbc -K ") + kKeyHex + " -iv " + kIvHex + " -in " +
                      dir.File("plain.bin") + " -out " + dir.File("cipher.bin");
    // A failed command marks the test as failed but does not stop it; the caller still gets
    // whatever the cipher file holds.
    EXPECT_EQ(testkit::Run(cmd), 0);
    return testkit::ReadFile(dir.File("cipher.bin"));
}

std::string DecryptInPieces(CAes128Dec& dec, const std::string& cipher, size_t nPiece)
{
    std::string out;
    // A call can give out the block held back earlier on top of its own piece, hence one extra
    // block of room.
    std::vector<uint8_t> buf(nPiece + 16);
    for (size_t p = 0; p < cipher.size(); p += nPiece) {
        size_t n = std::min(nPiece, cipher.size() - p);
        int32_t r = dec.Decrypt(reinterpret_cast<const uint8_t*>(cipher.data()) + p, int32_t(n), buf.data());
        EXPECT_GE(r, 0);
        // Errors are negative; without the clamp the conversion to size_t would ask for a huge
        // length.
        out.append(reinterpret_cast<char*>(buf.data()), size_t(std::max(r, 0)));
    }
    // Null input of length 0 marks the end of the stream: the held block is decrypted and its
    // padding removed.
    int32_t r = dec.Decrypt(nullptr, 0, buf.data());
    EXPECT_GE(r, 0);
    out.append(reinterpret_cast<char*>(buf.data()), size_t(std::max(r, 0)));
    return out;
}

}  // namespace

TEST(CAes128DecTest, IvTextParsing)
{
    struct Case
    {
        const char* text;
        std::vector<uint8_t> first;  // leading bytes expected; the rest keep 0xAA
    };
    // Whitespace is skipped, and parsing stops at the first pair that is not hex: in "12g456" the
    // pair "g4" ends it after 0x12. A lone last digit and anything past 16 bytes are ignored.
    const Case cases[] = {
        {"000102030405060708090A0B0C0D0E0F", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {"00 01 02", {0, 1, 2}},
        {"\t0a\r\n0B", {0x0a, 0x0b}},
        {"12g456", {0x12}},
        {"12x4", {0x12}},
        {"123", {0x12}},
        {"", {}},
        {"00112233445566778899aabbccddeeff1122", {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa,
                                                  0xbb, 0xcc, 0xdd, 0xee, 0xff}},
    };
    for (const Case& c : cases) {
        uint8_t iv[16];
        // The fill value exposes bytes that ParseIv leaves alone, so a short text must not clear
        // the rest.
        memset(iv, 0xAA, sizeof(iv));
        CAes128Dec::ParseIv(c.text, iv);
        for (size_t i = 0; i < 16; i++) {
            uint8_t want = i < c.first.size() ? c.first[i] : 0xAA;
            EXPECT_EQ(iv[i], want) << "text '" << c.text << "' byte " << i;
        }
    }
}

TEST(CAes128DecTest, RefusesBeforeInit)
{
    // Without Init there is no key, so data, final call and restart alike answer BV_ERR_STATE.
    CAes128Dec dec;
    uint8_t in[32] = {}, out[48];
    EXPECT_EQ(dec.Decrypt(in, 32, out), (int32_t)BV_ERR_STATE);
    EXPECT_EQ(dec.Decrypt(nullptr, 0, out), (int32_t)BV_ERR_STATE);
    EXPECT_EQ(dec.Restart(nullptr), (int32_t)BV_ERR_STATE);
    EXPECT_FALSE(dec.HasKey());
}

TEST(CAes128DecTest, HoldsLastBlockUntilFinalCall)
{
    testkit::TempDir dir;
    std::string plain = "0123456789abcdefXYZ";  // 19 bytes: two blocks of ciphertext
    std::string cipher = OpensslEncrypt(dir, plain);
    ASSERT_EQ(cipher.size(), 32u);
    CAes128Dec dec;
    ASSERT_EQ(dec.Init(FromHex(kKeyHex).data(), kIvHex), (int32_t)BV_OK);
    uint8_t out[48];
    // Only 16 of the 32 bytes come out, since the last block may carry padding and cannot be told
    // apart until the stream ends.
    EXPECT_EQ(dec.Decrypt(reinterpret_cast<const uint8_t*>(cipher.data()), 32, out), 16);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 16), plain.substr(0, 16));
    // The last block holds 3 bytes of text and 13 of padding.
    EXPECT_EQ(dec.Decrypt(nullptr, 0, out), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "XYZ");
    // The input count includes the padding and the output count does not.
    EXPECT_EQ(dec.GetBytesIn(), 32);
    EXPECT_EQ(dec.GetBytesOut(), 19);
}

TEST(CAes128DecTest, MatchesOpensslInAnyPieceSize)
{
    testkit::TempDir dir;
    // The fixed seed gives the same data on every run. The length 100003 is 3 over a multiple of
    // 16, so the ciphertext has 100016 bytes.
    std::mt19937 rng(7);
    std::string plain(100003, 0);
    for (char& c : plain)
        c = char(rng());
    std::string cipher = OpensslEncrypt(dir, plain);
    // The sizes cover pieces smaller than a block, exactly one block, misaligned ones, and the
    // whole stream at once.
    for (size_t nPiece : {size_t(1), size_t(15), size_t(16), size_t(4095), size_t(65536), cipher.size()}) {
        CAes128Dec dec;
        ASSERT_EQ(dec.Init(FromHex(kKeyHex).data(), kIvHex), (int32_t)BV_OK);
        EXPECT_EQ(DecryptInPieces(dec, cipher, nPiece), plain) << "piece " << nPiece;
    }
}

TEST(CAes128DecTest, RestartAfterCutOrBadStreamDecryptsTheNext)
{
    testkit::TempDir dir;
    std::string plain(5000, 'p');
    std::string cipher = OpensslEncrypt(dir, plain);
    CAes128Dec dec;
    ASSERT_EQ(dec.Init(FromHex(kKeyHex).data(), kIvHex), (int32_t)BV_OK);
    std::vector<uint8_t> iv = FromHex(kIvHex);

    // Truncated ciphertext: the final call fails and answers 0.
    std::string cut = cipher.substr(0, cipher.size() - 7);
    std::vector<uint8_t> buf(cipher.size() + 16);
    dec.Decrypt(reinterpret_cast<const uint8_t*>(cut.data()), int32_t(cut.size()), buf.data());
    EXPECT_EQ(dec.Decrypt(nullptr, 0, buf.data()), 0);
    // The object is ready again with the same key and IV.
    EXPECT_EQ(DecryptInPieces(dec, cipher, 1000), plain);

    // A stream left unfinished is dropped by a restart with the segment's IV.
    dec.Decrypt(reinterpret_cast<const uint8_t*>(cipher.data()), 100, buf.data());
    ASSERT_EQ(dec.Restart(iv.data()), (int32_t)BV_OK);
    EXPECT_EQ(DecryptInPieces(dec, cipher, 4096), plain);
}

TEST(CAes128DecTest, DecryptFileWritesThePlaintext)
{
    testkit::TempDir dir;
    // The length is given explicitly because the key starts with a zero byte, which would end a C
    // string at once. The key file holds these 16 raw bytes, not hex text.
    std::string key(reinterpret_cast<const char*>(FromHex(kKeyHex).data()), 16);
    testkit::WriteFile(dir.File("k.key"), key);
    // 20000 is an exact multiple of 16, so the padding forms a whole extra block that must vanish
    // from the output.
    std::string plain(20000, 'z');
    testkit::WriteFile(dir.File("p.bin"), plain);
    std::string cmd = std::string("openssl enc -aes-128-cbc -K ") + kKeyHex +
                      " -iv 00000000000000000000000000000000 -in " + dir.File("p.bin") + " -out " + dir.File("c.bin");
    ASSERT_EQ(testkit::Run(cmd), 0);
    CAes128Dec dec;
    // The call takes no IV, which is why the file above is encrypted with one of sixteen zero
    // bytes.
    ASSERT_EQ(dec.DecryptFile(dir.File("c.bin").c_str(), dir.File("k.key").c_str()), (int32_t)BV_OK);
    // OutputPath is static and takes no argument, so the plaintext is looked for there and not in
    // this test's folder.
    EXPECT_EQ(testkit::ReadFile(CAes128Dec::OutputPath()), plain);
}
