/*
 * Feeds fixed strings to the DLNA text helpers and compares the results: XML escaping and its
 * reverse, the check of playable links, and the cutting of a URL to its public form and its host.
 * The tables use EXPECT and print the input, so one bad row does not hide the rest.
 */
#include <gtest/gtest.h>

#include "services/DlnaText.h"

TEST(DlnaText, EscapeAndUnescape)
{
    EXPECT_EQ(DlnaXmlEscape("a\"b&c'd<e>f"), "a&quot;b&amp;c&apos;d&lt;e&gt;f");
    EXPECT_EQ(DlnaXmlUnescape("a&quot;b&amp;c&apos;d&lt;e&gt;f"), "a\"b&c'd<e>f");
    // Not one of the five: kept as it is; unescaping is one level only.
    EXPECT_EQ(DlnaXmlUnescape("x&nbsp;&amp;lt;&"), "x&nbsp;&lt;&");
}

TEST(DlnaText, PlayableLinks)
{
    const struct
    {
        const char* link;
        bool ok;
    } kCases[] = {
        {"http://h/a", true},      {"HTTPS://h/a", true},        {"rtsp://h/a", true},
        {"rtmp://h/a", true},      {"file:///etc/passwd", false}, {"/etc/passwd", false},
        {"smb://nas/s/a", false},  {"http:/h", false},            {"http://", false},
        {"ftp://h/a", false},      {"", false},                   {"C:\\x.mp4", false},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(DlnaIsPlayableLink(c.link), c.ok) << c.link;
}

TEST(DlnaText, PublicLinkAndHost)
{
    // Password, query and fragment go, the user name stays. An @ after the host belongs to the
    // path, and an IPv6 host loses its brackets.
    const struct
    {
        const char* url;
        const char* pub;
        const char* host;
    } kCases[] = {
        {"http://u:pw@h.test:81/p?q=1#f", "http://u@h.test:81/p", "h.test"},
        {"http://h.test/a@b", "http://h.test/a@b", "h.test"},
        {"https://u@h.test", "https://u@h.test", "h.test"},
        {"http://10.0.0.10:47575/d.xml", "http://10.0.0.10:47575/d.xml", "10.0.0.10"},
        {"http://[::1]:80/x", "http://[::1]:80/x", "::1"},
        {"no scheme?x", "no scheme", ""},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(DlnaPublicLink(c.url), c.pub) << c.url;
        EXPECT_EQ(DlnaUrlHost(c.url), c.host) << c.url;
    }
}
