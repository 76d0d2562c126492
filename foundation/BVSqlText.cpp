/*
 * Prepares values for SQL text and for form-encoded requests, and checks that a JSON text arrived
 * complete. The SQL helpers refuse bad input by answering false and leave the output argument as
 * it was, so a caller must test the result before using it.
 */
#include "foundation/BVSqlText.h"

#include "foundation/BVUtilText.h"

#include <vector>

namespace {

// 18 digits always fit a signed 64-bit value.
constexpr size_t kMaxDigits = 18;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

// Appends to out, doubling quotes and backslashes: O'Neil becomes O''Neil. The check runs over the
// whole text first, so a refusal leaves nothing half written.
bool SqlQuoteText(const std::string& text, std::string& out)
{
    // unsigned char matters: as signed values, UTF-8 bytes from 0x80 up would be negative and
    // count as control characters.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return false;
    out.reserve(out.size() + text.size() + 8);
    for (char c : text) {
        if (c == '\\' || c == '\'')
            out += c;
        out += c;
    }
    return true;
}

bool SqlLiteral(const std::string& text, std::string& out)
{
    std::string quoted = "'";
    if (!SqlQuoteText(text, quoted))
        return false;
    out = quoted + "'";
    return true;
}

// Takes an optional '-' and 1 to 18 digits; a lone "-", a '+' or a blank is refused.
bool SqlParseInt(const std::string& text, int64_t& value)
{
    size_t i = 0;
    bool negative = !text.empty() && text[0] == '-';
    if (negative)
        i = 1;
    size_t digits = text.size() - i;
    if (digits == 0 || digits > kMaxDigits)
        return false;
    int64_t v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        v = v * 10 + (text[i] - '0');
    }
    value = negative ? -v : v;
    return true;
}

// Writes the parsed value back rather than the input, so "007" becomes 7 and "-0" becomes 0.
bool SqlNumber(const std::string& text, std::string& out)
{
    int64_t v = 0;
    if (!SqlParseInt(text, v))
        return false;
    out = std::to_string(v);
    return true;
}

std::string QueryValue(const std::string& text)
{
    return UrlEncode(text);
}

std::string FormSafeJson(const std::string& json)
{
    std::string out;
    out.reserve(json.size() + json.size() / 8);
    bool inString = false;
    for (size_t i = 0; i < json.size(); ++i) {
        char c = json[i];
        if (!inString) {
            if (c == '"')
                inString = true;
            // Only a number's exponent may hold '+' outside strings; "1e+5" is "1e5".
            if (c != '+')
                out += c;
            continue;
        }
        switch (c) {
        case '\\':
            out += c;
            // The escaped character is copied along, so that \" does not end the string.
            if (i + 1 < json.size())
                out += json[++i];
            break;
        case '"':
            inString = false;
            out += c;
            break;
        case '&': out += "\\u0026"; break;
        case '%': out += "\\u0025"; break;
        case '+': out += "\\u002b"; break;
        case '=': out += "\\u003d"; break;
        default: out += c; break;
        }
    }
    return out;
}

// Keeps a stack of the closers still expected: {"a":[1]} pushes } and ], then pops both. A cut
// text such as "[1,2" runs out with the stack filled and fails. Commas, names and numbers are not
// checked.
bool IsWholeJson(const char* text, size_t len)
{
    if (text == nullptr)
        return false;
    size_t i = 0;
    while (i < len && IsBlank(text[i]))
        ++i;
    if (i >= len || (text[i] != '[' && text[i] != '{'))
        return false;
    std::vector<char> open;
    bool inString = false;
    for (; i < len; ++i) {
        char c = text[i];
        if (c == '\0')
            return false;
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            open.push_back(c == '[' ? ']' : '}');
        } else if (c == ']' || c == '}') {
            if (open.empty() || open.back() != c)
                return false;
            open.pop_back();
            if (open.empty()) {
                for (++i; i < len; ++i)
                    if (!IsBlank(text[i]))
                        return false;
                return true;
            }
        }
    }
    return false;
}
