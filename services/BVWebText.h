// Escaping for the texts the local servers put into pages: HTML text and
// attributes, links and script string literals.
#pragma once

#include <string>

// '&', '<', '>', '"' and '\'' as character references.
std::string HtmlEscape(const std::string& text);
// Percent-encodes every segment of a path, keeping the '/' between them.
std::string UrlEncodePath(const std::string& path);
// A double-quoted JavaScript/JSON string literal that cannot end a script
// element: '<', '>', '&' and the line separators are written as \u escapes.
std::string JsonQuote(const std::string& text);
