// PHP-style decoding of query strings and form bodies.
#include <gtest/gtest.h>

#include "tools/olvar-site/SiteForm.h"

using olvar::site::FormParams;
using olvar::site::ParseForm;
using olvar::site::PhpDecode;
using olvar::site::QueryOf;

TEST(SiteForm, DecodesLikeUrldecode)
{
    struct Case { const char* in; std::string out; };
    const Case cases[] = {
        {"a+b", "a b"},
        {"%41%42", "AB"},
        {"%4a%4A", "JJ"},
        {"%e4%b8%ad", "\xe4\xb8\xad"},
        {"100%", "100%"},        // no digits: kept
        {"%4", "%4"},            // one digit: kept
        {"%zz1", "%zz1"},        // not hex: kept
        {"%%41", "%A"},          // the first '%' is literal, the second starts an escape
        {"%2B", "+"},            // an encoded plus stays a plus
        {"a%00b", std::string("a\0b", 3)},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PhpDecode(c.in), c.out) << c.in;
}

TEST(SiteForm, SplitsPairsLikeParseStr)
{
    struct Case { const char* in; FormParams out; };
    const Case cases[] = {
        {"table=app_info", {{"table", "app_info"}}},
        {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"where=id=1=2", {{"where", "id=1=2"}}},          // value from the first '='
        {"a&b=", {{"a", ""}, {"b", ""}}},                  // no '=': empty value
        {"=x&c=3", {{"c", "3"}}},                          // empty name dropped
        {"a=1&a=2", {{"a", "2"}}},                         // the last one wins
        {"&&a=1&", {{"a", "1"}}},
        {"w%68ere=file%3D%27x%27+AND+id%3D1", {{"where", "file='x' AND id=1"}}},
        {"data=a%26b", {{"data", "a&b"}}},                 // an encoded '&' stays in the value
        {"ac=sql&data=x+y%zz", {{"ac", "sql"}, {"data", "x y%zz"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseForm(c.in), c.out) << c.in;
}

TEST(SiteForm, EncodeRoundTrips)
{
    const std::string text = "file='a b+c'&x=%41 \xe4\xb8\xad\n";
    EXPECT_EQ(olvar::site::PhpEncode("a-b_c.d~e f'"), "a-b_c.d~e%20f%27");
    EXPECT_EQ(PhpDecode(olvar::site::PhpEncode(text)), text);
}

TEST(SiteForm, QueryOfTarget)
{
    EXPECT_EQ(QueryOf("/pelo/data/dbfind.php?table=x&where=a?b"), "table=x&where=a?b");
    EXPECT_EQ(QueryOf("/dbfind.php"), "");
    EXPECT_EQ(QueryOf("/dbfind.php?"), "");
}
