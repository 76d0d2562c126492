/*
 * Checks how SplitUrl cuts an smb URL into user, password, server, port, share and path, in that
 * order, with empty strings for absent parts.
 */
#include "media/net/BVSmbUrl.h"

#include <gtest/gtest.h>

TEST(SmbUrl, SplitsTheSixParts)
{
    struct Case {
        const char* url;
        std::vector<std::string> want;
    } cases[] = {
        {"smb://u:p@srv:445/music/pop/a.mp3", {"u", "p", "srv", "445", "music", "pop/a.mp3"}},
        {"smb://srv/share", {"", "", "srv", "", "share", ""}},
        {"smb://srv/share/", {"", "", "srv", "", "share", ""}},
        {"smb://guest@srv/share/x", {"guest", "", "srv", "", "share", "x"}},
        {"smb://srv", {"", "", "srv", "", "", ""}},
        {"smb://srv/", {"", "", "srv", "", "", ""}},
        // An '@' inside a file name is part of the name, not user info.
        {"smb://srv/share/me@home.mp3", {"", "", "srv", "", "share", "me@home.mp3"}},
        {"smb://u:p@ss@srv/share/a", {"u", "p@ss", "srv", "", "share", "a"}},
    };
    // In "u:p@ss@srv" the last '@' before the path ends the user info, so the password is "p@ss".
    for (const Case& c : cases)
        EXPECT_EQ(SplitUrl(c.url), c.want) << c.url;
}

TEST(SmbUrl, TextWithoutSchemeGivesEmptyList)
{
    // An empty list, not six empty strings, tells the caller that the text is no URL.
    EXPECT_TRUE(SplitUrl("srv/share/a.mp3").empty());
    EXPECT_TRUE(SplitUrl("").empty());
    EXPECT_TRUE(SplitUrl(nullptr).empty());
}
