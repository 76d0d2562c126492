/*
 * Converts text to and from XML entities through one shared table, and checks or takes apart links
 * by plain string search. The link functions look for "://" and the separators after it; they
 * decode no percent escapes and leave the input string unchanged.
 */
#include "services/DlnaText.h"

#include <cctype>
#include <cstring>

namespace {
const struct
{
    char c;
    const char* entity;
} kEntities[] = {{'"', "&quot;"}, {'&', "&amp;"}, {'\'', "&apos;"}, {'<', "&lt;"}, {'>', "&gt;"}};

std::string LowerScheme(const std::string& s)
{
    size_t colon = s.find(':');
    if (colon == std::string::npos)
        return std::string();
    std::string scheme = s.substr(0, colon);
    for (char& c : scheme) {
        if (!std::isalnum((unsigned char)c) && c != '+' && c != '-' && c != '.')
            return std::string();
        c = char(std::tolower((unsigned char)c));
    }
    return scheme;
}
}  // namespace

std::string DlnaXmlEscape(const std::string& strText)
{
    std::string out;
    out.reserve(strText.size());
    // Works from the input alone, so the '&' of an inserted entity is not escaped again.
    for (char c : strText) {
        const char* rep = nullptr;
        for (const auto& e : kEntities)
            if (e.c == c)
                rep = e.entity;
        if (rep)
            out += rep;
        else
            out += c;
    }
    return out;
}

std::string DlnaXmlUnescape(const std::string& strText)
{
    std::string out;
    out.reserve(strText.size());
    for (size_t i = 0; i < strText.size(); ++i) {
        bool done = false;
        if (strText[i] == '&') {
            for (const auto& e : kEntities) {
                size_t n = std::strlen(e.entity);
                if (strText.compare(i, n, e.entity) == 0) {
                    out += e.c;
                    // The loop's own increment takes the last character. Output is not rescanned:
                    // "&amp;lt;" becomes "&lt;", not "<".
                    i += n - 1;
                    done = true;
                    break;
                }
            }
        }
        if (!done)
            out += strText[i];
    }
    return out;
}

bool DlnaIsPlayableLink(const std::string& strLink)
{
    std::string scheme = LowerScheme(strLink);
    if (scheme != "http" && scheme != "https" && scheme != "rtsp" && scheme != "rtmp")
        return false;
    // "scheme://" and something after it.
    size_t colon = strLink.find(':');
    return strLink.compare(colon, 3, "://") == 0 && strLink.size() > colon + 3;
}

std::string DlnaPublicLink(const std::string& strLink)
{
    // Cut first, so that an '@' or '/' in the query cannot be mistaken for part of the address.
    std::string s = strLink.substr(0, strLink.find_first_of("?#"));
    size_t start = s.find("://");
    if (start == std::string::npos)
        return s;
    start += 3;
    size_t end = s.find('/', start);
    // Searches back from the path's first '/', so an '@' inside the path does not count.
    size_t at = s.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (at == std::string::npos || at < start)
        return s;
    size_t colon = s.find(':', start);
    if (colon != std::string::npos && colon < at)
        s.erase(colon, at - colon);
    return s;
}

std::string DlnaUrlHost(const std::string& strUrl)
{
    size_t start = strUrl.find("://");
    if (start == std::string::npos)
        return std::string();
    start += 3;
    size_t end = strUrl.find_first_of("/?#", start);
    std::string auth = strUrl.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t at = auth.rfind('@');
    if (at != std::string::npos)
        auth.erase(0, at + 1);
    // A bracketed IPv6 host contains colons itself, so it is cut at the bracket: "[::1]:80" gives
    // "::1". An unclosed bracket gives an empty string.
    if (!auth.empty() && auth[0] == '[') {
        size_t close = auth.find(']');
        return close == std::string::npos ? std::string() : auth.substr(1, close - 1);
    }
    return auth.substr(0, auth.find(':'));
}
