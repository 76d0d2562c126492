// Text helpers: UTF-8 and wide text, URL texts, Base64, random ids, local
// address, dates, sizes, locale, trimming, the media file filter, prefixes.
#pragma once

#include <cstdint>
#include <locale>
#include <string>
#include <string_view>
#include <vector>

// Wide texts hold UTF-16 code units.
typedef std::u16string BVWideText;

extern std::string g_strBase64Chars;
extern std::string MediaFileFilter;

// UTF-8 and wide text.
int CodePointToUtf8Buf(uint32_t cp, char* out);  // out holds at least 6 bytes
std::string CodePointToUtf8(uint32_t cp);
int Utf8ToUnicode(uint32_t* out, int count, const char* text);
int UnicodeToUtf8(char* buf, int size, const uint32_t* cps);
std::string UnescapeUnicode(const std::string& text);
BVWideText Utf8ToWide(const std::string& text);
std::string WideToUtf8(const BVWideText& text);

// Value of one hexadecimal digit, -1 for any other character.
int HexValue(char c);

// URL texts.
std::string UrlEncode(const std::string& text);
std::string UrlEscape(const char* text);
std::string UrlDecode(const std::string& text);
// An "http://" or "https://" address; bAnyCase takes the scheme in any case.
bool IsHttpUrl(std::string_view url, bool bAnyCase = false);

// Base64. Decode answers false and sets error on failure.
std::string Base64Encode(const void* data, size_t len);
inline std::string Base64Encode(const std::string& s) { return Base64Encode(s.data(), s.size()); }
bool Base64Decode(const std::string& text, bool strict, std::string& out, std::string* error = nullptr);

// Random values and identifiers.
int RandomInt(int a, int b);
std::string MakeUuid();

// Local IPv4 address announced by the network services.
std::string GetLocalIp();
// The choice rule itself, over candidate addresses in interface order.
std::string ChooseLocalIp(const std::vector<std::string>& candidates);

// Dates and sizes.
std::string GetDateTimeText(int days);
std::string AddDaysToDateText(const std::string& text, int days);
std::string MakeTimeName(bool withDate, bool withTime);
std::string GetSizeText(int64_t bytes);
// The collation locale "zh_CN.UTF-8"; without it the user's default locale,
// or the classic one when bUserFallback is false or the default cannot be made.
std::locale MakeLocale(bool bUserFallback = true);
std::string TrimLine(const std::string& text);

// Whether text begins with prefix; an empty prefix begins every text, a null
// C text begins with nothing.
bool StartsWith(std::string_view text, std::string_view prefix);
bool StartsWith(const char* text, const char* prefix);
