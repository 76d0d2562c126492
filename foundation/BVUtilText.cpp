#include "foundation/BVUtilText.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>

// Must keep its value while the program runs: the decoder's tables are made from it once, so a
// later change would reach the encoder alone and the two would no longer match.
std::string g_strBase64Chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
std::string MediaFileFilter =
    "*.bvf; *.mp4; *.mov; *.flv; *.m3u8; *.ts; *.mkv; *.wmv; *.avi; *.rmvb; *.rm; *.webm; "
    "*.mp3; *.mpa; *.aac; *.jpg; *.jpeg; *.txt";

// ---- UTF-8 and wide text ----------------------------------------------------

int CodePointToUtf8Buf(uint32_t cp, char* out)
{
    // out needs room for six bytes, the longest form of five and its terminator. U+20AC gives E2
    // 82 AC and the answer 3.
    if (!out)
        return -1;
    unsigned char* o = reinterpret_cast<unsigned char*>(out);
    int n;
    if (cp < 0x80) {
        o[0] = (unsigned char)cp;
        n = 1;
    } else if (cp < 0x800) {
        o[0] = (unsigned char)(0xC0 | (cp >> 6));
        o[1] = (unsigned char)(0x80 | (cp & 0x3F));
        n = 2;
    } else if (cp <= 0xFFFF) {
        o[0] = (unsigned char)(0xE0 | (cp >> 12));
        o[1] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
        o[2] = (unsigned char)(0x80 | (cp & 0x3F));
        n = 3;
    } else if (cp <= 0x10FFFF) {
        o[0] = (unsigned char)(0xF0 | (cp >> 18));
        o[1] = (unsigned char)(0x80 | ((cp >> 12) & 0x3F));
        o[2] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
        o[3] = (unsigned char)(0x80 | (cp & 0x3F));
        n = 4;
    } else if (cp >= 0x200000 && cp <= 0x3FFFFFF) {
        // the old five-byte form
        o[0] = (unsigned char)(0xF8 | (cp >> 24));
        o[1] = (unsigned char)(0x80 | ((cp >> 18) & 0x3F));
        o[2] = (unsigned char)(0x80 | ((cp >> 12) & 0x3F));
        o[3] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
        o[4] = (unsigned char)(0x80 | (cp & 0x3F));
        n = 5;
    } else {
        // Reached by 0x110000 to 0x1FFFFF and by values above 0x3FFFFFF; nothing has been written
        // to out by then.
        return -1;
    }
    o[n] = 0;
    return n;
}

std::string CodePointToUtf8(uint32_t cp)
{
    // Tested before encoding, so the five-byte form of the buffer version never gets into a
    // string. Code point 0 gives a string holding one zero byte, not an empty one.
    if (cp > 0x10FFFF)
        return std::string();
    char buf[8];
    int n = CodePointToUtf8Buf(cp, buf);
    return n > 0 ? std::string(buf, (size_t)n) : std::string();
}

// out must hold count + 1 values, because the closing zero is stored at out[n] and n can reach
// count. Null text reads as empty.
int Utf8ToUnicode(uint32_t* out, int count, const char* text)
{
    if (!out || count < 0)
        return 0;
    int n = 0;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text ? text : "");
    while (*s && n < count) {
        unsigned char b0 = s[0];
        int extra;
        if (b0 < 0x80)
            extra = 0;
        else if (b0 >= 0xC0 && b0 < 0xE0)
            extra = 1;
        else if (b0 >= 0xE0 && b0 < 0xF0)
            extra = 2;
        else if (b0 >= 0xF0 && b0 < 0xF8)
            extra = 3;
        else
            break;  // stray continuation byte or 0xF8 and up
        bool ok = true;
        for (int i = 1; i <= extra; ++i)
            if (s[i] < 0x80 || s[i] > 0xBF) {  // also stops at the terminator
                ok = false;
                break;
            }
        // A broken or cut sequence ends the conversion, and the values before it stay in out.
        if (!ok)
            break;
        uint32_t v;
        switch (extra) {
        case 0: v = b0; break;
        case 1: v = ((b0 & 0x1Fu) << 6) | (s[1] & 0x3Fu); break;
        case 2: v = (((b0 & 0x0Fu) << 12) | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3Fu)) & 0xFFFFu; break;
        default: v = (((uint32_t)s[1] << 12) | ((s[2] & 0x3Fu) << 6) | (s[3] & 0x3Fu)) & 0xFFFFu; break;
        }
        out[n++] = v;
        s += extra + 1;
    }
    out[n] = 0;
    return n;
}

// Answers the bytes written without the terminator. A list that does not fit is cut between
// characters, so no partial sequence is left at the end.
int UnicodeToUtf8(char* buf, int size, const uint32_t* cps)
{
    if (!buf || size <= 0)
        return 0;
    buf[0] = 0;
    if (!cps)
        return 0;
    int pos = 0;
    for (; *cps; ++cps) {
        // Five bytes are the longest four-byte sequence and the terminator. The reserve holds for
        // short characters too: with size 5 one 'a' is stored, and the next round stops with 4
        // bytes left.
        if (size - pos < 5)
            break;
        // Larger values are skipped and the rest goes on; the five-byte form with its terminator
        // would need one byte more than the reserve above.
        if (*cps > 0x10FFFF)
            continue;
        int n = CodePointToUtf8Buf(*cps, buf + pos);
        if (n > 0)
            pos += n;
    }
    buf[pos] = 0;
    return pos;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string UnescapeUnicode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 5 < text.size() && text[i + 1] == 'u') {
            uint32_t cp = 0;
            bool ok = true;
            for (int k = 2; k < 6; ++k) {
                int h = HexValue(text[i + k]);
                if (h < 0) {
                    ok = false;
                    break;
                }
                cp = cp * 16 + (uint32_t)h;
            }
            if (ok) {
                out += CodePointToUtf8(cp);
                // Five here and one from the loop step over the whole escape.
                i += 5;
                continue;
            }
        }
        // A backslash that starts no valid escape is copied, and the scan goes on with the very
        // next character.
        out += text[i];
    }
    return out;
}

// One malformed sequence rejects the whole text. The result is then empty, just as for empty
// input, so a caller who must tell them apart has to look at text.
BVWideText Utf8ToWide(const std::string& text)
{
    BVWideText out;
    out.reserve(text.size());
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size(), i = 0;
    while (i < n) {
        unsigned char b0 = s[i];
        uint32_t cp;
        int extra;
        // The lead byte gives the sequence length and the top bits. C0 and C1 could only begin
        // overlong forms and F5 and up lie past U+10FFFF, so the ranges leave them to the final
        // else.
        if (b0 < 0x80) {
            cp = b0;
            extra = 0;
        } else if (b0 >= 0xC2 && b0 < 0xE0) {
            cp = b0 & 0x1F;
            extra = 1;
        } else if (b0 >= 0xE0 && b0 < 0xF0) {
            cp = b0 & 0x0F;
            extra = 2;
        } else if (b0 >= 0xF0 && b0 < 0xF5) {
            cp = b0 & 0x07;
            extra = 3;
        } else {
            return BVWideText();
        }
        for (int k = 1; k <= extra; ++k) {
            // The length is tested before the byte is read, so a sequence cut off by the end of
            // the text is refused.
            if (i + (size_t)k >= n || (s[i + k] & 0xC0) != 0x80)
                return BVWideText();
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // overlong forms, surrogates and values past the Unicode range
        static const uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
        // kMin holds the smallest value that needs each length. E0 80 AF decodes to 0x2F with two
        // extra bytes, below 0x800, and is refused.
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return BVWideText();
        if (cp >= 0x10000) {
            // Values above U+FFFF become a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose
            // upper ten bits give D83D and lower ten DE00.
            cp -= 0x10000;
            out += char16_t(0xD800 + (cp >> 10));
            out += char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            out += char16_t(cp);
        }
        i += (size_t)extra + 1;
    }
    return out;
}

std::string WideToUtf8(const BVWideText& text)
{
    std::string out;
    // Three bytes for each unit is enough: a pair takes four bytes for its two units.
    out.reserve(text.size() * 3);
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // A high surrogate needs a low one right after it; at the end of the text or before
            // anything else it voids the whole result.
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return std::string();
            // The reverse of the split in Utf8ToWide: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600. The extra ++i consumes the second unit.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return std::string();
        }
        out += CodePointToUtf8(cp);
    }
    return out;
}

// ---- URL texts ----------------------------------------------------------------

std::string UrlEncode(const std::string& text)
{
    // Meant for a single value, since separators are encoded as well: "a b/c" becomes "a%20b%2fc".
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += (char)c;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Meant for a whole address: '/', '?', '&' and '%' pass through, so escapes already in it are not
// encoded a second time. Only blanks and bytes from 0x80 up change.
std::string UrlEscape(const char* text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    if (!text)
        return out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p == ' ') {
            out += "%20";
        } else if (*p >= 0x80) {
            out += '%';
            out += kHex[*p >> 4];
            out += kHex[*p & 15];
        } else {
            out += (char)*p;
        }
    }
    return out;
}

// Follows the form rules, where '+' is a blank; a real plus has to arrive as "%2B".
std::string UrlDecode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out += (char)(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;  // a '%' without two hex digits stays as it is
        }
    }
    return out;
}

bool IsHttpUrl(std::string_view url, bool bAnyCase)
{
    if (!bAnyCase)
        return StartsWith(url, "http://") || StartsWith(url, "https://");
    std::string head(url.substr(0, 8));
    for (char& c : head)
        c = (char)std::tolower((unsigned char)c);
    return IsHttpUrl(head, false);
}

// ---- Base64 ---------------------------------------------------------------------

std::string Base64Encode(const void* data, size_t len)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    const char* a = g_strBase64Chars.c_str();
    std::string out;
    // Four characters for every started group of three bytes, so 5 bytes give 8 characters. The
    // size is exact, and the writes through o rely on it.
    out.resize((len + 2) / 3 * 4);
    char* o = &out[0];
    size_t i = 0;
    for (; i + 3 <= len; i += 3) {
        uint32_t v = ((uint32_t)p[i] << 16) | ((uint32_t)p[i + 1] << 8) | p[i + 2];
        *o++ = a[v >> 18];
        *o++ = a[(v >> 12) & 63];
        *o++ = a[(v >> 6) & 63];
        *o++ = a[v & 63];
    }
    // One byte left gives two characters and "==", two bytes give three and "=". The single byte
    // 'M' becomes "TQ==".
    if (i < len) {
        uint32_t v = (uint32_t)p[i] << 16;
        if (i + 1 < len)
            v |= (uint32_t)p[i + 1] << 8;
        *o++ = a[v >> 18];
        *o++ = a[(v >> 12) & 63];
        *o++ = i + 1 < len ? a[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
    return out;
}

namespace {
// Reverse tables of the alphabet, built on first use (a function-local
// static, so a first decode on two threads is safe). value: the 6-bit value,
// -1 for every other byte. shifted[k]: the value placed for position k of a
// group of four, with kBase64Bad set for every other byte.
constexpr uint32_t kBase64Bad = 0x80000000u;
struct Base64Tables {
    int8_t value[256];
    uint32_t shifted[4][256];
};

const Base64Tables& Base64Rev()
{
    static const Base64Tables tables = [] {
        Base64Tables t;
        memset(t.value, -1, sizeof(t.value));
        // The limit of 64 keeps every table value within six bits.
        for (size_t i = 0; i < g_strBase64Chars.size() && i < 64; ++i)
            t.value[(unsigned char)g_strBase64Chars[i]] = (int8_t)i;
        // Position 0 is shifted by 18 and position 3 by 0, so OR-ing one entry from each table
        // yields the 24-bit group. These values stay below bit 24 and cannot be mistaken for
        // kBase64Bad.
        for (int c = 0; c < 256; ++c)
            for (int k = 0; k < 4; ++k)
                t.shifted[k][c] = t.value[c] < 0 ? kBase64Bad : (uint32_t)t.value[c] << (18 - 6 * k);
        return t;
    }();
    return tables;
}
}  // namespace

// strict concerns foreign characters only: it refuses them, while the loose mode skips them.
// Blanks, tabs and line ends are skipped in both. On failure out is empty and error, when given,
// holds the reason. out must not be the same string as text, because it is resized while text is
// still being read.
bool Base64Decode(const std::string& text, bool strict, std::string& out, std::string* error)
{
    const Base64Tables& tables = Base64Rev();
    const int8_t* rev = tables.value;
    const size_t n = text.size();
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text.data());
    out.resize(n / 4 * 3 + 3);
    char* o = &out[0];
    size_t produced = 0;
    auto fail = [&](const char* msg) {
        out.clear();
        if (error)
            *error = msg;
        return false;
    };
    uint32_t acc = 0;
    int bits = 0;
    int pad = 0;
    size_t symbols = 0;  // alphabet characters
    size_t i = 0;
    while (i < n) {
        // Whole groups of four alphabet characters at a group boundary: no
        // character among them can fail or be skipped, so take them at once.
        if (bits == 0 && pad == 0) {
            size_t start = i;
            const uint32_t* t0 = tables.shifted[0];
            const uint32_t* t1 = tables.shifted[1];
            const uint32_t* t2 = tables.shifted[2];
            const uint32_t* t3 = tables.shifted[3];
            while (i + 4 <= n) {
                // One test covers four characters, because a bad one at any position leaves its
                // mark in the OR.
                uint32_t v = t0[in[i]] | t1[in[i + 1]] | t2[in[i + 2]] | t3[in[i + 3]];
                if (v & kBase64Bad)
                    break;
                // Three bytes, stored as four: the buffer keeps 3 spare bytes.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
                uint32_t w = __builtin_bswap32(v << 8);
                // The shift and swap put the first decoded byte first in memory. The fourth byte
                // stored is a zero that the next output overwrites or the final resize cuts off.
                memcpy(o + produced, &w, 4);
#else
                o[produced] = (char)(v >> 16);
                o[produced + 1] = (char)(v >> 8);
                o[produced + 2] = (char)v;
#endif
                produced += 3;
                i += 4;
            }
            // The characters taken here must be counted as well, since the padding check at the
            // end works on the total.
            symbols += i - start;
            if (i >= n)
                break;
            // The usual end: one last group of two or three characters and
            // its padding. Same result as taking them one by one.
            if (i + 4 == n && in[i + 3] == '=') {
                int a = rev[in[i]], b = rev[in[i + 1]], c = rev[in[i + 2]];
                // a | b is negative when either is -1, so one comparison checks both. For "TQ==" a
                // is 19 and b is 16, giving 19 * 4 + 1 = 77, the byte 'M'. The group is complete,
                // so leaving the loop with pad still 0 skips no needed check.
                if ((a | b) >= 0 && (c >= 0 || in[i + 2] == '=')) {
                    o[produced++] = (char)((a << 2) | (b >> 4));
                    if (c >= 0)
                        o[produced++] = (char)(((b & 15) << 4) | (c >> 2));
                    break;
                }
            }
        }
        // Single steps deal with blanks, foreign characters and odd endings. Once four alphabet
        // characters have passed, bits is 0 again and the fast path resumes.
        unsigned char ch = in[i++];
        int v = rev[ch];
        if (v < 0) {
            if (ch == '\t' || ch == '\n' || ch == '\r' || ch == ' ')
                continue;
            if (ch == '=') {
                if (++pad > 2)
                    return fail("Invalid base64 string: too many padding characters");
                continue;
            }
            if (strict)
                return fail("Invalid base64 character");
            continue;
        }
        if (pad > 0)  // data after padding
            return fail("Invalid base64 string: incorrect padding");
        ++symbols;
        acc = (acc << 6) | (uint32_t)v;
        bits += 6;
        // The bits waiting after each character of a group run 6, 4, 2, 0, so the second, third
        // and fourth each release one byte. Older bits left in acc are masked off.
        if (bits >= 8) {
            bits -= 8;
            o[produced++] = (char)((acc >> bits) & 0xFF);
        }
    }
    // Padding may be missing altogether, so "TQ" decodes; once there is any, it must complete the
    // group, so "TQ=" fails with 2 + 1 = 3.
    if (pad > 0 && (symbols + (size_t)pad) % 4 != 0)
        return fail("Invalid base64 string: incorrect padding");
    out.resize(produced);
    return true;
}

// ---- Random values ----------------------------------------------------------------

int RandomInt(int a, int b)
{
    // The distribution requires a <= b, so the bounds may come in either order. Both can be drawn.
    // The generator is local to the call, so no state is shared between threads.
    if (a > b)
        std::swap(a, b);
    std::random_device rd;
    std::mt19937 gen(rd());
    std::uniform_int_distribution<int> dist(a, b);
    return dist(gen);
}

// i counts hex digits, not characters. Digit 12 is the fixed version 4 and digit 16 is drawn from
// 8, 9, a and b for the variant, giving the usual 36-character random UUID.
std::string MakeUuid()
{
    static const char kHex[] = "0123456789abcdef";
    std::random_device rd;
    std::mt19937 gen(rd());
    std::uniform_int_distribution<int> nib(0, 15);
    std::uniform_int_distribution<int> var(8, 11);
    std::string s;
    s.reserve(36);
    for (int i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20)
            s += '-';
        if (i == 12)
            s += '4';
        else if (i == 16)
            s += kHex[var(gen)];
        else
            s += kHex[nib(gen)];
    }
    return s;
}

// ---- Local address ----------------------------------------------------------------

std::string ChooseLocalIp(const std::vector<std::string>& candidates)
{
    static const char* kPrefer[] = {"192.168.31", "192.168.4", "192.168.2", "192.168.1", "192.168", "172.", "10."};
    for (const char* want : kPrefer)
        for (const std::string& c : candidates)
            if (c.find(want) != std::string::npos)
                return c;
    return candidates.empty() ? "0.0.0.0" : candidates.front();
}

std::string GetLocalIp()
{
    std::vector<std::string> candidates;
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (struct ifaddrs* it = list; it; it = it->ifa_next) {
            // An interface may have no address at all, so the pointer is tested before its family
            // is read. Only IPv4 addresses outside loopback pass.
            if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET || (it->ifa_flags & IFF_LOOPBACK))
                continue;
            char addr[INET_ADDRSTRLEN] = {0};
            inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in*>(it->ifa_addr)->sin_addr, addr, sizeof(addr));
            if (it->ifa_netmask) {
                char mask[INET_ADDRSTRLEN] = {0};
                inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in*>(it->ifa_netmask)->sin_addr, mask,
                          sizeof(mask));
                // Only networks with this mask are kept. An interface that reports no mask is kept
                // as well.
                if (std::strcmp(mask, "255.255.255.0") != 0)
                    continue;
            }
            candidates.push_back(addr);
        }
        freeifaddrs(list);
    }
    return ChooseLocalIp(candidates);
}

// ---- Dates and sizes ----------------------------------------------------------------

static std::string FormatLocal(time_t t)
{
    // localtime_r fills a local struct, so two threads formatting at once do not share a buffer.
    struct tm tmv;
    localtime_r(&t, &tmv);
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%d-%02d-%02d %02d:%02d:%02d", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday,
                  tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    return buf;
}

std::string GetDateTimeText(int days)
{
    // The product is formed in time_t; as an int it would overflow beyond 24855 days.
    return FormatLocal(std::time(nullptr) + (time_t)days * 86400);
}

// All six numbers must be found or the result is empty. "2024-02-28 10:00:00" with 2 days gives
// "2024-03-01 10:00:00".
std::string AddDaysToDateText(const std::string& text, int days)
{
    struct tm tmv;
    std::memset(&tmv, 0, sizeof(tmv));
    if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &tmv.tm_year, &tmv.tm_mon, &tmv.tm_mday, &tmv.tm_hour,
                    &tmv.tm_min, &tmv.tm_sec) != 6)
        return std::string();
    // struct tm counts years from 1900 and months from 0; FormatLocal reverses both.
    tmv.tm_year -= 1900;
    tmv.tm_mon -= 1;
    // -1 makes mktime work out daylight saving for that date; 0 would read a summer time as
    // standard time and move it.
    tmv.tm_isdst = -1;
    time_t t = mktime(&tmv);
    if (t == (time_t)-1)
        return std::string();
    return FormatLocal(t + (time_t)days * 86400);
}

std::string MakeTimeName(bool withDate, bool withTime)
{
    // The clock is read once, so date and time belong to the same moment even around midnight.
    // Both together look like "20240307_090502"; with neither flag the name is empty.
    time_t t = std::time(nullptr);
    struct tm tmv;
    localtime_r(&t, &tmv);
    char date[32], clock[32];
    std::snprintf(date, sizeof(date), "%d%02d%02d", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday);
    std::snprintf(clock, sizeof(clock), "%02d%02d%02d", tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    if (withDate && withTime)
        return std::string(date) + "_" + clock;
    if (withDate)
        return date;
    if (withTime)
        return clock;
    return std::string();
}

// 1536 gives "1.5KB" and 500 gives "500.0B". GB is the last unit, so larger sizes just grow in
// number, as in "5120.0GB".
std::string GetSizeText(int64_t bytes)
{
    static const char* kUnits[] = {"B", "KB", "MB", "GB"};
    double v = (double)bytes;
    int unit = 0;
    while (v >= 1024.0 && unit < 3) {
        v /= 1024.0;
        ++unit;
    }
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%.1f%s", v, kUnits[unit]);
    return buf;
}

// The std::locale constructor throws when a named locale is not installed, so each try falls
// through to the next choice. The classic locale always exists and ends the chain.
std::locale MakeLocale(bool bUserFallback)
{
    try {
        return std::locale("zh_CN.UTF-8");
    } catch (...) {
    }
    if (bUserFallback) {
        try {
            return std::locale("");
        } catch (...) {
        }
    }
    return std::locale::classic();
}

// Only blanks are removed in front, but blanks and line ends behind: "  a b \r\n" becomes "a b".
std::string TrimLine(const std::string& text)
{
    size_t b = text.find_first_not_of(' ');
    if (b == std::string::npos)
        return std::string();
    size_t e = text.size();
    while (e > b && (text[e - 1] == '\r' || text[e - 1] == '\n' || text[e - 1] == ' '))
        --e;
    return text.substr(b, e - b);
}

bool StartsWith(std::string_view text, std::string_view prefix)
{
    // compare limits the range to the text's length, so a text shorter than the prefix is simply
    // unequal.
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Plain C strings choose this overload, which lets text be null; a string_view must not be built
// from null. prefix has to be a real string.
bool StartsWith(const char* text, const char* prefix)
{
    return text != nullptr && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}
