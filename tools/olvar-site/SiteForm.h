// Request parameters decoded the way a PHP server fills $_GET and $_POST.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace olvar::site {

// urldecode(): "%" and two hex digits become that byte, "+" a blank; a "%"
// without two hex digits after it stays as it is.
std::string PhpDecode(std::string_view text);

using FormParams = std::map<std::string, std::string>;

// parse_str(): pairs split at "&", name and value at the first "=", both
// decoded; a pair without "=" has an empty value, an empty name is dropped and
// a repeated name keeps its last value.
FormParams ParseForm(std::string_view text);

// rawurlencode(): every byte but letters, digits and "-_.~" as "%XX"; for
// clients of the site (tests, benches) that build query strings.
std::string PhpEncode(std::string_view text);

// The query part of a request target ("/a.php?x=1" gives "x=1").
std::string_view QueryOf(std::string_view target);

}  // namespace olvar::site
