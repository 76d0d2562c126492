// Texts placed into the web database's requests: SQL string literals, numbers,
// query-string values and record JSON that survives a form-decoding server.
#pragma once

#include <cstdint>
#include <string>

// Appends the text as the inside of a single-quoted SQL literal, with '\' and
// '\'' doubled. Refuses (false, out unchanged) a NUL or any other control
// character, which no name, id or file of the database carries.
bool SqlQuoteText(const std::string& text, std::string& out);
// The text between single quotes; false as SqlQuoteText.
bool SqlLiteral(const std::string& text, std::string& out);

// A decimal integer: an optional '-' and 1 to 18 digits, nothing around them.
bool SqlParseInt(const std::string& text, int64_t& value);
// The number as SQL text, or false when the text is not one (SqlParseInt).
bool SqlNumber(const std::string& text, std::string& out);

// A query-string value, percent-encoded once (every byte but letters, digits
// and "-._~"), so the server decodes exactly the text given.
std::string QueryValue(const std::string& text);

// Compact JSON text with '&', '%', '+' and '=' inside its strings written as
// \u0026, \u0025, \u002b and \u003d (a form decoder would split or change
// them; a JSON reader reads the same value), and the optional '+' of a number's
// exponent left out. Other text is kept as it is.
std::string FormSafeJson(const std::string& json);

// Whether the text is one whole JSON array or object: brackets balanced
// outside strings, strings closed, nothing but blanks after the end.
bool IsWholeJson(const char* text, size_t len);
