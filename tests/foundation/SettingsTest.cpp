/*
 * Checks where settings are stored and which source wins. GetSetting prefers an environment
 * variable, then the JSON file, then the caller's default, and SetSetting writes the file. Each
 * test works in a temporary home, so no real settings are touched.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "foundation/BVSettings.h"
#include "foundation/BVUtilFile.h"
#include "tests/kit/TestKit.h"

using testkit::TempHome;

namespace {

// Sets an environment variable for the lifetime of the object.
struct ScopedEnv
{
    std::string name;
    ScopedEnv(const char* n, const char* v) : name(n) { setenv(n, v, 1); }
    // The variable is removed, not put back to an earlier value, so a nested use of the same name
    // would lose the outer one.
    ~ScopedEnv() { unsetenv(name.c_str()); }
};

}  // namespace

TEST(Settings, DefaultsFileAndEnvironment)
{
    TempHome home;
    EXPECT_EQ(GetSettingsPath(), home.Path() + "/.config/olvarvideo/settings.json");
    EXPECT_EQ(GetSetting("webdb_host", "db.example"), "db.example");
    EXPECT_EQ(GetSetting("webdb_host"), "");
    EXPECT_EQ(GetSettingInt("http_port", 80), 80);

    ASSERT_TRUE(SetSetting("webdb_host", "files.local"));
    ASSERT_TRUE(SetSetting("http_port", "8080"));
    EXPECT_EQ(GetSetting("webdb_host", "db.example"), "files.local");
    EXPECT_EQ(GetSettingInt("http_port", 80), 8080);

    {
        // The key webdb_host is looked up in upper case behind OLVAR_. The variable hides the
        // file's value only inside these braces.
        ScopedEnv env("OLVAR_WEBDB_HOST", "127.0.0.1:5555");
        EXPECT_EQ(GetSetting("webdb_host", "db.example"), "127.0.0.1:5555");
    }
    EXPECT_EQ(GetSetting("webdb_host"), "files.local");
}

TEST(Settings, FileIsPlainPrivateJsonAndEditsAreSeen)
{
    TempHome home;
    // The quote and the backslash must be escaped in the JSON and come back unchanged.
    ASSERT_TRUE(SetSetting("app_secret", "s3cr\"et\\"));
    std::string path = GetSettingsPath();
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask keeps only the permission bits; 0600 lets the owner alone read and write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string text = testkit::ReadFile(path);
    EXPECT_NE(text.find("\"app_secret\""), std::string::npos);  // never scrambled
    EXPECT_EQ(GetSetting("app_secret"), "s3cr\"et\\");

    // a hand edit (escapes, numbers, another key) is read on the next call
    testkit::WriteFile(path, "{\n  \"chat_id\": \"a\\u00e9\\n\",\n  \"retries\": 3,\n  \"app_secret\": \"x\"\n}\n");
    EXPECT_EQ(GetSetting("chat_id"), "a\xc3\xa9\n");
    EXPECT_EQ(GetSettingInt("retries", 1), 3);
    // Writing one key has to read the hand-edited file first, or the other keys would be lost.
    ASSERT_TRUE(SetSetting("other", "1"));
    EXPECT_EQ(GetSetting("chat_id"), "a\xc3\xa9\n");  // keys survive a write
    EXPECT_EQ(GetSetting("app_secret"), "x");
}

TEST(Settings, XdgConfigHomeAndBadInput)
{
    TempHome home;
    std::string cfg = home.Path() + "/cfg";
    ScopedEnv env("XDG_CONFIG_HOME", cfg.c_str());
    EXPECT_EQ(GetSettingsPath(), cfg + "/olvarvideo/settings.json");
    ASSERT_TRUE(SetSetting("k", "v"));
    EXPECT_TRUE(FileExists((cfg + "/olvarvideo/settings.json").c_str()));

    EXPECT_FALSE(SetSetting(nullptr, "v"));
    // Upper-case letters and hyphens are not accepted in a key.
    EXPECT_FALSE(SetSetting("Bad-Key", "v"));
    EXPECT_EQ(GetSetting(nullptr, "d"), "d");
    EXPECT_EQ(GetSetting("../x", "d"), "d");

    // broken files and non-numbers give the defaults
    testkit::WriteFile(cfg + "/olvarvideo/settings.json", "{\"n\":\"12x\",");
    // The text breaks off after the comma and "12x" is not a whole number, so the default 7 is
    // expected.
    EXPECT_EQ(GetSettingInt("n", 7), 7);
    testkit::WriteFile(cfg + "/olvarvideo/settings.json", "not json");
    EXPECT_EQ(GetSetting("k", "d"), "d");
    {
        // Twenty nines exceed even a 64-bit integer, so the value is refused instead of being
        // wrapped or clamped.
        ScopedEnv num("OLVAR_N", "99999999999999999999");
        EXPECT_EQ(GetSettingInt("n", 7), 7);  // out of range
    }
}
