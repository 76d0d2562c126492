/*
 * Escapes text for three places in a page: markup, link paths and script literals. The functions
 * share no state and each returns a new string. Bytes above 0x7F pass unchanged through HtmlEscape
 * and, apart from two line separators, through JsonQuote, so UTF-8 text stays intact.
 */
#include "services/BVWebText.h"

#include "foundation/BVUtilText.h"

#include <cstdio>

std::string HtmlEscape(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 16);
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string UrlEncodePath(const std::string& path)
{
    std::string out;
    size_t pos = 0;
    // For "a/b/" the last pass encodes an empty segment at the end of the text; a '/' is added
    // only where one was found, so the trailing one is kept once.
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        if (slash == std::string::npos)
            slash = path.size();
        out += UrlEncode(path.substr(pos, slash - pos));
        if (slash < path.size())
            out += '/';
        pos = slash + 1;
    }
    return out;
}

std::string JsonQuote(const std::string& text)
{
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = (unsigned char)text[i];
        char buf[8];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20 || c == '<' || c == '>' || c == '&' || c == '\'') {
            std::snprintf(buf, sizeof(buf), "\\u%04x", c);
            out += buf;
        } else if (c == 0xE2 && i + 2 < text.size() && (unsigned char)text[i + 1] == 0x80 &&
                   ((unsigned char)text[i + 2] == 0xA8 || (unsigned char)text[i + 2] == 0xA9)) {
            // U+2028 and U+2029 end a line inside older script parsers.
            out += (unsigned char)text[i + 2] == 0xA8 ? "\\u2028" : "\\u2029";
            // With the loop's own step this passes all three bytes of the separator.
            i += 2;
        } else {
            out += (char)c;
        }
    }
    out += '"';
    return out;
}
