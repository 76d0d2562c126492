// Chat-completion client against the local site's chat route over TLS: the
// request it sends, the items read from the model's JSON content, bad answers.
#include "services/CDoubaoFunc.h"

#include "foundation/BVDefine.h"
#include "tests/services/AiClientFixture.h"

#include <filesystem>

namespace fs = std::filesystem;
using olvar::site::Fault;

namespace aitest {
namespace {

using Items = std::vector<std::string>;

// Drives the chat client's SendPrompt against the fixture's TLS site and checks both ends: the
// client's answered, answerItems and lastAnswer, and the prompts or journal the site recorded. A
// test first sets the site's content, a fault or an environment variable, then makes a client on
// the shared m_owner and sends. A zero return and a set answered flag also come with bad answers,
// so failure shows in the empty items.
class AiClientChatTest : public AiClientTest
{
};

TEST_F(AiClientChatTest, SendsThePromptAndReadsTheItemsOfTheContent)
{
    // Forty members against 33 expected items: the client stops at the 33rd, so k34 to k40 are
    // dropped and the rest keep their order.
    std::string forty = "{";
    Items first33;
    for (int i = 1; i <= 40; ++i) {
        forty += (i > 1 ? ", \"k" : "\"k") + std::to_string(i) + "\": \"v" + std::to_string(i) + "\"";
        if (i <= 33)
            first33.push_back("v" + std::to_string(i));
    }
    forty += "}";
    struct Case { const char* what; std::string content; Items items; };
    // Items come from one object. For the array that is its first element, giving 1 and 2 and
    // leaving z unread; for the nested case it is the inner object, so b is left out. The number 2
    // arrives as text, and escapes arrive decoded.
    const Case cases[] = {
        {"two members", "{\"first\": \"a\", \"second\": \"b\"}", {"a", "b"}},
        {"line breaks", "{\n  \"first\": \"a\",\r\n  \"second\": \"b\"\n}", {"a", "b"}},
        {"forty members", forty, first33},
        {"array", "[{\"x\": \"1\", \"y\": 2}, {\"z\": \"3\"}]", {"1", "2"}},
        {"nested object", "{\"list\": {\"a\": \"1\"}, \"b\": \"2\"}", {"1"}},
        {"escapes inside values", "{\"q\": \"say \\\"hi\\\"\", \"p\": \"a\\\\b\", \"u\": \"\\u4f60\"}",
         {"say \"hi\"", "a\\b", "\xe4\xbd\xa0"}},
        {"not JSON", "Here are your words: a, b", {}},
        {"empty", "", {}},
    };
    // The quotes and the line break must survive JSON escaping in the request, since the site's
    // recorded prompt is compared with this text below.
    const std::string prompt = "List \"three\" words\nplease";
    for (const Case& c : cases) {
        m_site.Ai().SetChatContent(c.content);
        CDoubaoFunc chat(&m_owner);
        EXPECT_EQ(chat.SendPrompt(prompt.c_str()), 0);
        EXPECT_TRUE(chat.answered);
        EXPECT_EQ(chat.answerItems, c.items) << c.what;
        EXPECT_NE(chat.lastAnswer.find("chat.completion"), std::string::npos) << c.what;
    }
    // One prompt per case: an answer that yields no items is not asked for again.
    const auto prompts = m_site.Ai().Prompts();
    ASSERT_EQ(prompts.size(), std::size(cases));
    EXPECT_EQ(prompts[0], prompt);
}

TEST_F(AiClientChatTest, BadAnswersLeaveNoItems)
{
    struct Case { const char* what; Fault fault; };
    const Case cases[] = {
        {"not JSON", Fault::Err()},
        {"empty", Fault::Empty()},
        {"status 500", Fault::Status500()},
        {"dropped", Fault::Drop()},
    };
    for (const Case& c : cases) {
        m_site.SetFault("completions", c.fault);
        CDoubaoFunc chat(&m_owner);
        EXPECT_EQ(chat.SendPrompt("words"), 0);
        EXPECT_TRUE(chat.answered) << c.what;
        EXPECT_TRUE(chat.answerItems.empty()) << c.what;
    }
    // Otherwise the last case's drop would still be in force and the wrong key would never be
    // judged.
    m_site.ClearFaults();
    {
        mediatest::EnvGuard key("OLVAR_AI_CHAT_KEY", "wrong");
        CDoubaoFunc chat(&m_owner);
        chat.SendPrompt("words");
        EXPECT_TRUE(chat.answered);
        EXPECT_TRUE(chat.answerItems.empty());
        EXPECT_NE(chat.lastAnswer.find("AuthenticationError"), std::string::npos);
    }
    // The same object answers again once the service does.
    CDoubaoFunc chat(&m_owner);
    // The fault covers one request, so the second send gets the site's default content, one and
    // two.
    m_site.SetFault("completions", Fault::Err(1));
    chat.SendPrompt("words");
    EXPECT_TRUE(chat.answerItems.empty());
    chat.SendPrompt("words");
    EXPECT_EQ(chat.answerItems, (Items{"one", "two"}));
}

TEST_F(AiClientChatTest, NoServiceMeansNoRequest)
{
    for (const char* base : {"", "ftp://127.0.0.1", "127.0.0.1:443"}) {
        mediatest::EnvGuard env("OLVAR_AI_CHAT_BASE", base);
        CDoubaoFunc chat(&m_owner);
        EXPECT_EQ(chat.SendPrompt("words"), 0);
        EXPECT_TRUE(chat.answered);
        EXPECT_TRUE(chat.answerItems.empty());
    }
    CDoubaoFunc chat(&m_owner);
    EXPECT_EQ(chat.SendPrompt(nullptr), 0);
    EXPECT_TRUE(chat.answered);
    // Covers the null prompt as well, which had a usable base but still never reached the site.
    EXPECT_EQ(m_site.JournalCount(), 0u);

    CAIOlvarFunc base(&m_owner);
    EXPECT_STREQ(base.GetName(), "CAIOlvarFunc");
    EXPECT_STREQ(chat.GetName(), "CDoubaoFunc");
    EXPECT_EQ(base.SendPrompt("words"), BV_ERR_NOTHANDLED);
}

TEST_F(AiClientChatTest, DebugCopyOnlyUnderTheDebugFlag)
{
    const std::string copy = m_docs.Path() + "/temp/ds0001.json";
    {
        CDoubaoFunc chat(&m_owner);
        chat.SendPrompt("words");
        EXPECT_FALSE(fs::exists(copy));
    }
    m_owner.bDebug = true;
    CDoubaoFunc chat(&m_owner);
    chat.SendPrompt("words");
    const std::string data = testkit::ReadFile(copy);
    EXPECT_NE(data.find("chat.completion"), std::string::npos);
    // The copy holds the service's answer but must never hold the key.
    EXPECT_EQ(data.find(kChatKey), std::string::npos);
}

}  // namespace
}  // namespace aitest
