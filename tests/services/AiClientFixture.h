// The AI clients against the local site over TLS with a test CA: every
// service base URL and key points at the site through the settings'
// environment variables, in a temporary HOME.
#pragma once

#include "foundation/BVUtilTime.h"
#include "foundation/CDornJson.h"
#include "services/CAIOlvarFunc.h"
#include "tests/kit/TestKit.h"
#include "tests/media/DownTestKit.h"
#include "tools/olvar-site/Site.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace aitest {

constexpr const char* kAppKey = "1234567890";
constexpr const char* kAccessKey = "abcdefghijklmnopqrstuvwxyzABCDEF";
constexpr const char* kFileKey = "sk-0123456789abcdef0123456789abcdef";
constexpr const char* kChatKey = "01234567-89ab-cdef-0123-456789abcdef";

// A clock that moves a second on every reading, so a poll bound is reached
// after a few polls whatever the machine's load.
class JumpingTicks
{
public:
    JumpingTicks() { SetTickSource(&JumpingTicks::Source); }
    ~JumpingTicks() { SetTickSource(nullptr); }

private:
    static int64_t Source() { return s_now.fetch_add(1000) + 1000; }
    static inline std::atomic<int64_t> s_now{1000000};
};

class AiClientTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_pTls = new mediatest::TlsFiles; }
    static void TearDownTestSuite()
    {
        delete s_pTls;
        s_pTls = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_pTls->bOk) << "the test CA could not be made";
        ASSERT_GT(StartSite(m_site), 0) << m_site.Error();
        Env("OLVAR_TLS_CA_FILE", s_pTls->strCa);
        Env("OLVAR_AI_BIGMODEL_BASE", m_site.Url(""));
        Env("OLVAR_AI_BIGMODEL_APP_KEY", kAppKey);
        Env("OLVAR_AI_BIGMODEL_ACCESS_KEY", kAccessKey);
        Env("OLVAR_AI_FILETRANS_BASE", m_site.Url(""));
        Env("OLVAR_AI_FILETRANS_KEY", kFileKey);
        Env("OLVAR_AI_CHAT_BASE", m_site.Url(""));
        Env("OLVAR_AI_CHAT_KEY", kChatKey);
        Env("OLVAR_AI_WORDS_FOLDER", m_words.Path());
        m_site.Ai().SetKeys({kAppKey, kAccessKey, kFileKey, kChatKey});
        m_owner.strDocFolder = m_docs.Path() + "/";
    }

    static int StartSite(olvar::site::Site& site, bool bWrongCert = false)
    {
        olvar::site::SiteOptions o;
        o.tlsCert = bWrongCert ? s_pTls->strWrongCert : s_pTls->strCert;
        o.tlsKey = bWrongCert ? s_pTls->strWrongKey : s_pTls->strKey;
        return site.Start(o);
    }

    void Env(const char* szKey, const std::string& strValue)
    {
        m_env.push_back(std::make_unique<mediatest::EnvGuard>(szKey, strValue.c_str()));
    }

    // The words of a word-timing document as "text beg end" lines.
    static std::vector<std::string> WordLines(CDornJson& doc)
    {
        std::vector<std::string> lines;
        CJsonNode* pWords = doc.GetRoot()->FindNode("words");
        if (pWords == nullptr)
            return lines;
        for (CJsonNode* w : pWords->Children())
            lines.push_back(w->GetString("text") + " " + w->GetString("beg") + " " + w->GetString("end"));
        return lines;
    }

    static inline mediatest::TlsFiles* s_pTls = nullptr;
    testkit::TempHome m_home;
    testkit::TempDir m_words;
    testkit::TempDir m_docs;
    BVAIOwner m_owner;
    std::vector<std::unique_ptr<mediatest::EnvGuard>> m_env;
    olvar::site::Site m_site;
};

}  // namespace aitest
