/*
 * Exercises the text helpers: UTF-8 and UTF-16 conversion, URL escaping, base64, address checks,
 * dates, sizes and locales. Many tests walk a table whose rows pair an input with its expected
 * result, so a new case is often just one more row. Base64 decoding is also compared with a plain
 * reference decoder on randomly damaged text. The locale test changes LC_ALL for the whole process
 * and puts it back before it checks the results.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <locale>
#include <random>
#include <regex>
#include <set>

#include "foundation/BVUtilText.h"

TEST(UtilText, CodePointsToUtf8)
{
    // A result of -1 marks a rejected value. The accepted range has a gap: 0x110000 to 0x1FFFFF
    // fails, yet 0x200000 gives a five-byte form here, while CodePointToUtf8 returns an empty
    // string for it.
    struct { uint32_t cp; int n; const char* bytes; } table[] = {
        {0x41, 1, "A"},
        {0xE4, 2, "\xC3\xA4"},
        {0x4E2D, 3, "\xE4\xB8\xAD"},
        {0x1F600, 4, "\xF0\x9F\x98\x80"},
        {0x200000, 5, "\xF8\x88\x80\x80\x80"},
        {0x110000, -1, ""},
        {0x1FFFFF, -1, ""},
        {0x4000000, -1, ""},
    };
    for (auto& row : table) {
        // Zeroed on each pass, so the text ends right after the bytes written, and a rejected
        // value can be seen to leave the first byte zero.
        char out[8] = {0};
        EXPECT_EQ(CodePointToUtf8Buf(row.cp, out), row.n) << std::hex << row.cp;
        if (row.n > 0)
            EXPECT_EQ(std::string(out), row.bytes);
        else
            EXPECT_EQ(out[0], 0);
    }
    EXPECT_EQ(CodePointToUtf8(0x4E2D), "\xE4\xB8\xAD");
    EXPECT_EQ(CodePointToUtf8(0x200000), "");
}

TEST(UtilText, Utf8ToUnicodeStopsAtMalformedInput)
{
    // One slot more than the count of 15 passed below, because the terminator is written after the
    // counted values.
    uint32_t out[16];
    EXPECT_EQ(Utf8ToUnicode(out, 15, "a\xC3\xA4\xE4\xB8\xAD"), 3);
    EXPECT_EQ(out[0], 0x61u);
    EXPECT_EQ(out[1], 0xE4u);
    EXPECT_EQ(out[2], 0x4E2Du);
    EXPECT_EQ(out[3], 0u);
    // four-byte forms are kept to 16 bits
    EXPECT_EQ(Utf8ToUnicode(out, 15, "\xF0\x9F\x98\x80"), 1);
    // 0x1F600 loses its top bit and becomes the single value 0xF600, not a surrogate pair.
    EXPECT_EQ(out[0], 0xF600u);

    // n is the number of values decoded before the malformed byte; what came before it is kept.
    struct { const char* text; int n; } bad[] = {
        {"ab\xC3", 2},            // truncated sequence at the end
        {"ab\xC3x", 2},           // lead without continuation
        {"a\x80" "b", 1},          // stray continuation byte
        {"a\xF8\x88\x80\x80\x80", 1},  // 0xF8 and up
        {"\xE4\xB8", 0},
    };
    for (auto& row : bad) {
        EXPECT_EQ(Utf8ToUnicode(out, 15, row.text), row.n) << row.text;
        // The array is reused between rows, so old values may stand here: the third row must
        // overwrite the 'b' left by the second.
        EXPECT_EQ(out[row.n], 0u);
    }
    // at most count values, then the terminator
    EXPECT_EQ(Utf8ToUnicode(out, 2, "abcdef"), 2);
    EXPECT_EQ(out[2], 0u);
}

TEST(UtilText, UnicodeToUtf8AlwaysTerminates)
{
    // 0x110000 is skipped without ending the list, which only the 0 does. The result is 1 + 3 + 1
    // = 5 bytes, terminator not counted.
    const uint32_t cps[] = {0x41, 0x110000, 0x4E2D, 0x42, 0};
    char buf[32];
    EXPECT_EQ(UnicodeToUtf8(buf, sizeof(buf), cps), 5);
    EXPECT_STREQ(buf, "A\xE4\xB8\xAD" "B");
    char small[6];  // after "A" and the CJK character fewer than 5 bytes remain
    // Room goes from 6 to 5 to 2 bytes. "B" and a terminator would still fit in 2, but writing
    // stops once the longest form might not.
    EXPECT_EQ(UnicodeToUtf8(small, sizeof(small), cps), 4);
    EXPECT_STREQ(small, "A\xE4\xB8\xAD");
}

TEST(UtilText, UnescapeAndWideConversions)
{
    // The 'b' after 4e2d is a hex digit too; exactly four digits are taken, so it stays as text.
    EXPECT_EQ(UnescapeUnicode("a\\u4e2db"), "a\xE4\xB8\xAD" "b");
    // Incomplete or unknown escapes are copied through unchanged, backslash included.
    EXPECT_EQ(UnescapeUnicode("\\u12"), "\\u12");
    EXPECT_EQ(UnescapeUnicode("\\x0041\\u00zz"), "\\x0041\\u00zz");

    BVWideText w = Utf8ToWide("a\xE4\xB8\xAD\xF0\x9F\x98\x80");
    // One unit each for 'a' and the CJK character, two for the emoji. An assert, since the lines
    // below index up to 3.
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[1], 0x4E2D);
    // 0x1F600 - 0x10000 = 0xF600; its upper ten bits, 0x3D, are added to 0xD800 and its lower ten,
    // 0x200, to 0xDC00.
    EXPECT_EQ(w[2], 0xD83D);  // surrogate pair
    EXPECT_EQ(w[3], 0xDE00);
    EXPECT_EQ(WideToUtf8(w), "a\xE4\xB8\xAD\xF0\x9F\x98\x80");

    // In order: a cut sequence, an overlong zero, an encoded surrogate, a value above 0x10FFFF,
    // and a byte that UTF-8 never uses.
    for (const char* bad : {"\xC3", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"})
        EXPECT_TRUE(Utf8ToWide(bad).empty()) << bad;
    // A high or a low surrogate without its partner has no UTF-8 form, so the result is empty.
    EXPECT_TRUE(WideToUtf8(BVWideText(1, char16_t(0xD800))).empty());
    EXPECT_TRUE(WideToUtf8(BVWideText(1, char16_t(0xDC00))).empty());
}

TEST(UtilText, UrlTexts)
{
    // The two encoders differ: UrlEncode writes lowercase hex and also escapes the slash, while
    // UrlEscape writes uppercase hex and leaves '+' and '/' alone.
    EXPECT_EQ(UrlEncode(" "), "%20");
    EXPECT_EQ(UrlEncode("\xE4"), "%e4");
    EXPECT_EQ(UrlEncode("a-b.c_d~e/f?g=h&"), "a-b.c_d~e%2ff%3fg%3dh%26");
    EXPECT_EQ(UrlEscape("\xE4"), "%E4");
    EXPECT_EQ(UrlEscape("a b+c/d"), "a%20b+c/d");
    EXPECT_EQ(UrlEscape(nullptr), "");

    // A percent sign without two hex digits after it is kept and scanning goes on at the next
    // character: in "%%41" the first '%' stays and "%41" becomes 'A'.
    struct { const char* in; const char* out; } table[] = {
        {"a+b", "a b"},
        {"%41%62", "Ab"},
        {"%e4", "\xE4"},
        {"%zz", "%zz"},
        {"100%", "100%"},
        {"%4", "%4"},
        {"%4g", "%4g"},
        {"%%41", "%A"},
        // an escape closing the text is decoded, a cut one at the end is kept
        {"%41", "A"},
        {"a%7E", "a~"},
        {"a%7", "a%7"},
        {"a%", "a%"},
        {"%2B+%20", "+  "},
        {"", ""},
    };
    for (auto& row : table)
        EXPECT_EQ(UrlDecode(row.in), row.out) << row.in;
    // The byte 0x01 needs its leading zero: written as "%1" it would not decode back.
    std::string roundTrip = "\x01 name=\xE4\xB8\xAD&x";
    EXPECT_EQ(UrlDecode(UrlEncode(roundTrip)), roundTrip);
}

TEST(UtilText, PrefixesAndHttpAddresses)
{
    struct { const char* text; const char* prefix; bool yes; } prefixes[] = {
        {"smb://nas/a", "smb://", true},
        {"smb:/", "smb://", false},
        {"abc", "", true},
        {"", "", true},
        {"", "a", false},
        {"SMB://nas", "smb://", false},
    };
    for (auto& row : prefixes) {
        // The std::string and the C string overloads must agree on each row.
        EXPECT_EQ(StartsWith(std::string(row.text), row.prefix), row.yes) << row.text << " " << row.prefix;
        EXPECT_EQ(StartsWith(row.text, row.prefix), row.yes) << row.text << " " << row.prefix;
    }
    // Null text matches nothing, not even the empty prefix that an empty string does match.
    EXPECT_FALSE(StartsWith(static_cast<const char*>(nullptr), ""));

    // The scheme has to open the text and include both slashes; the second argument only relaxes
    // letter case.
    struct { const char* url; bool exact; bool anyCase; } urls[] = {
        {"http://h/a", true, true},
        {"https://h", true, true},
        {"HTTP://h/a", false, true},
        {"Https://h", false, true},
        {"http:/h", false, false},
        {"https:", false, false},
        {"rtsp://h", false, false},
        {"/local/http://x", false, false},
        {"", false, false},
    };
    for (auto& row : urls) {
        EXPECT_EQ(IsHttpUrl(row.url), row.exact) << row.url;
        EXPECT_EQ(IsHttpUrl(row.url, true), row.anyCase) << row.url;
    }
}

TEST(UtilText, Base64)
{
    EXPECT_EQ(Base64Encode(std::string("abc")), "YWJj");
    EXPECT_EQ(Base64Encode(std::string("ab")), "YWI=");
    EXPECT_EQ(Base64Encode(std::string("a")), "YQ==");
    EXPECT_EQ(Base64Encode(std::string()), "");

    // Strict mode rejects characters outside the alphabet; loose mode skips them. In "YWJ=" the J
    // is 001001, and its last two bits do not fill a byte, so they are dropped.
    struct { const char* in; bool strict; bool ok; const char* out; const char* err; } table[] = {
        {"YWJj", true, true, "abc", ""},
        {"YWI=", true, true, "ab", ""},          // correctly padded input is accepted
        {"YQ==", true, true, "a", ""},
        {"YW\r\nJj \t", true, true, "abc", ""},
        {"YWI", true, true, "ab", ""},           // unpadded
        {"YQ===", true, false, "", "Invalid base64 string: too many padding characters"},
        {"YQ=", true, false, "", "Invalid base64 string: incorrect padding"},
        {"YWJ=", false, true, "ab", ""},
        {"Y*WJj", true, false, "", "Invalid base64 character"},
        {"Y*WJj", false, true, "abc", ""},
        {"YQ==YQ==", true, false, "", "Invalid base64 string: incorrect padding"},
    };
    for (auto& row : table) {
        // Starts as junk so that a failed decode must clear it and a good one must replace it, not
        // append.
        std::string out = "junk", err;
        EXPECT_EQ(Base64Decode(row.in, row.strict, out, &err), row.ok) << row.in;
        EXPECT_EQ(out, row.out) << row.in;
        EXPECT_EQ(err, row.err) << row.in;
    }
    std::string bin;
    // All byte values, zero included. 256 is 3 * 85 + 1, so the encoded text also ends in two
    // padding characters.
    for (int i = 0; i < 256; ++i)
        bin += char(i);
    std::string back;
    ASSERT_TRUE(Base64Decode(Base64Encode(bin), true, back));
    EXPECT_EQ(back, bin);
}

namespace {
// The decoder one character at a time, as the rules state it: the group-wise
// decoder must give the same bytes, results and messages on every input.
bool Base64DecodeReference(const std::string& text, bool strict, std::string& out, std::string& error)
{
    // A character's position here is its six-bit value.
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    out.clear();
    uint32_t acc = 0;
    int bits = 0, pad = 0;
    size_t symbols = 0;
    for (unsigned char c : text) {
        size_t v = alphabet.find((char)c);
        if (c == 0 || v == std::string::npos) {
            if (c == '\t' || c == '\n' || c == '\r' || c == ' ')
                continue;
            if (c == '=') {
                // The comma expression runs left to right: it empties the output, sets the message
                // and yields false.
                if (++pad > 2)
                    return out.clear(), error = "Invalid base64 string: too many padding characters", false;
                continue;
            }
            if (strict)
                return out.clear(), error = "Invalid base64 character", false;
            continue;
        }
        // Once a '=' has been seen, a further symbol fails in loose mode too.
        if (pad > 0)
            return out.clear(), error = "Invalid base64 string: incorrect padding", false;
        ++symbols;
        acc = (acc << 6) | (uint32_t)v;
        bits += 6;
        // For "YW" the values 24 and 22 give 12 bits, 1558; shifted right by 4 that is 97, 'a',
        // and 4 bits wait for the next symbol. Older bits still in acc are masked off.
        if (bits >= 8) {
            bits -= 8;
            out += (char)((acc >> bits) & 0xFF);
        }
    }
    // Checked only when padding is present: "YQ=" has 2 + 1 = 3 characters and fails, but unpadded
    // "YWI" passes.
    if (pad > 0 && (symbols + (size_t)pad) % 4 != 0)
        return out.clear(), error = "Invalid base64 string: incorrect padding", false;
    return true;
}
}  // namespace

TEST(UtilText, Base64DecodeMatchesCharacterRules)
{
    // Valid text with blanks, padding, junk and stray '=' mixed in at random places.
    std::mt19937 gen(11);
    // Holds one or more of each kind the decoder treats differently: blanks, padding and junk,
    // with a zero byte and a byte above 0x7F among the junk.
    const char extras[] = {' ', '\n', '\r', '\t', '=', '*', '-', '\0', '\xff'};
    for (int round = 0; round < 3000; ++round) {
        std::string bytes(gen() % 40, 0);
        for (char& c : bytes)
            c = (char)gen();
        std::string text = Base64Encode(bytes);
        int edits = (int)(gen() % 4);
        // Every third round stays undamaged, so plain valid text is covered as well.
        if (round % 3 == 0)
            edits = 0;
        for (int e = 0; e < edits && !text.empty(); ++e) {
            // The position may equal the length, which suits an insert at the end but not an
            // erase.
            size_t at = gen() % (text.size() + 1);
            if (gen() % 4 == 0 && at < text.size())
                text.erase(at, 1);
            else
                text.insert(at, 1, extras[gen() % sizeof(extras)]);
        }
        for (bool strict : {true, false}) {
            std::string want, wantErr, got = "junk", gotErr;
            bool wantOk = Base64DecodeReference(text, strict, want, wantErr);
            EXPECT_EQ(Base64Decode(text, strict, got, &gotErr), wantOk) << text;
            EXPECT_EQ(got, want) << text;
            EXPECT_EQ(gotErr, wantOk ? "" : wantErr) << text;
        }
    }
}

TEST(UtilText, RandomAndUuid)
{
    std::set<std::string> seen;
    std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    for (int i = 0; i < 200; ++i) {
        std::string u = MakeUuid();
        EXPECT_TRUE(std::regex_match(u, form)) << u;
        // Index 14 follows 8 + 1 + 4 + 1 characters and is the version digit.
        EXPECT_EQ(u[14], '4');
        seen.insert(u);
        int r = RandomInt(3, 5);
        EXPECT_GE(r, 3);
        EXPECT_LE(r, 5);
    }
    // The set drops duplicates, so a smaller size means that a value was repeated.
    EXPECT_EQ(seen.size(), 200u);
    EXPECT_EQ(RandomInt(7, 7), 7);
}

TEST(UtilText, LocalIpChoice)
{
    // In the three private-range cases the winner is listed last, so rank decides and not order;
    // between the two public addresses the first is kept.
    EXPECT_EQ(ChooseLocalIp({"10.0.0.5", "192.168.1.20"}), "192.168.1.20");
    EXPECT_EQ(ChooseLocalIp({"192.168.1.20", "192.168.31.7"}), "192.168.31.7");
    EXPECT_EQ(ChooseLocalIp({"10.0.0.5", "172.16.0.2"}), "172.16.0.2");
    EXPECT_EQ(ChooseLocalIp({"8.8.4.4", "1.2.3.4"}), "8.8.4.4");
    EXPECT_EQ(ChooseLocalIp({}), "0.0.0.0");
    std::string ip = GetLocalIp();
    EXPECT_TRUE(std::regex_match(ip, std::regex(R"(^\d+\.\d+\.\d+\.\d+$)"))) << ip;
    // rfind with position 0 looks only at the start, so 0 would mean a loopback address.
    EXPECT_NE(ip.rfind("127.", 0), 0u);
}

TEST(UtilText, DatesSizesAndTrimming)
{
    std::regex dt(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$)");
    EXPECT_TRUE(std::regex_match(GetDateTimeText(0), dt));
    // 2024 is a leap year, so two days lead over February 29 to March 1; the time of day is kept.
    EXPECT_EQ(AddDaysToDateText("2024-02-28 12:30:00", 2), "2024-03-01 12:30:00");
    EXPECT_EQ(AddDaysToDateText("2024-02-28", 2), "");
    EXPECT_EQ(AddDaysToDateText("garbage", 1), "");

    EXPECT_TRUE(std::regex_match(MakeTimeName(true, true), std::regex(R"(^\d{8}_\d{6}$)")));
    EXPECT_TRUE(std::regex_match(MakeTimeName(true, false), std::regex(R"(^\d{8}$)")));
    EXPECT_TRUE(std::regex_match(MakeTimeName(false, true), std::regex(R"(^\d{6}$)")));
    EXPECT_EQ(MakeTimeName(false, false), "");

    EXPECT_EQ(GetSizeText(1536), "1.5KB");
    EXPECT_EQ(GetSizeText(500), "500.0B");
    // 2^40 / 2^30 = 1024: GB is the largest unit, so the number grows past 1023.
    EXPECT_EQ(GetSizeText(int64_t(1) << 40), "1024.0GB");
    EXPECT_EQ(GetSizeText(3 * 1024 * 1024), "3.0MB");

    EXPECT_EQ(TrimLine("  abc \r\n"), "abc");
    EXPECT_EQ(TrimLine(""), "");
    EXPECT_EQ(TrimLine("   "), "");
    EXPECT_EQ(TrimLine("\tab"), "\tab");
    EXPECT_NE(MediaFileFilter.find("*.m3u8"), std::string::npos);
}

// Without "zh_CN.UTF-8" names sort by the user's locale, or by byte order
// where the caller asks for it (the file server's listings).
TEST(UtilText, LocaleFallbacks)
{
    // Stays empty when the system lacks this locale, as the constructor then throws; the
    // expectations below depend on which case holds.
    std::string zh;
    try {
        zh = std::locale("zh_CN.UTF-8").name();
    } catch (...) {
    }
    const char* saved = std::getenv("LC_ALL");
    // Copied because setenv may invalidate the pointer that getenv returned.
    std::string keep = saved ? saved : "";
    setenv("LC_ALL", "C.UTF-8", 1);
    std::string user = MakeLocale().name();
    std::string plain = MakeLocale(false).name();
    if (saved)
        setenv("LC_ALL", keep.c_str(), 1);
    else
        unsetenv("LC_ALL");
    EXPECT_EQ(user, zh.empty() ? "C.UTF-8" : zh);
    EXPECT_EQ(plain, zh.empty() ? "C" : zh);
}
