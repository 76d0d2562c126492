/*
 * Splits and decodes URL-encoded parameters and encodes texts for a query string. QueryOf cuts the
 * query out of a target, ParseForm splits it into pairs and PhpDecode decodes each name and value.
 * Nothing here fails: malformed input is kept literally or skipped.
 */
#include "tools/olvar-site/SiteForm.h"

namespace olvar::site {

namespace {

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

}  // namespace

std::string PhpDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            // For example "a+b%21%zz" becomes "a b!%zz".
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
                   HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::string PhpEncode(std::string_view text)
{
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    // The unsigned type keeps bytes above 127 positive, so the shift gives a valid index: byte
    // 0xC3 becomes "%C3".
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

FormParams ParseForm(std::string_view text)
{
    FormParams params;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('&', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view pair = text.substr(pos, end - pos);
        if (!pair.empty()) {
            size_t eq = pair.find('=');
            // Decoding comes after splitting, so an encoded "%26" or "%3D" stays part of the
            // value.
            std::string name = PhpDecode(pair.substr(0, eq));
            std::string value = eq == std::string_view::npos ? std::string() : PhpDecode(pair.substr(eq + 1));
            if (!name.empty())
                params[name] = std::move(value);
        }
        pos = end + 1;
    }
    return params;
}

std::string_view QueryOf(std::string_view target)
{
    // The result points into target and lives no longer than its text.
    size_t q = target.find('?');
    return q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
}

}  // namespace olvar::site
