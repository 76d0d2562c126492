// Speech-transcription client against the local site's speech routes over
// TLS: status sequences, word-timing documents, bounded polls, refused
// transcript URLs, bad answers and debug copies.
#include "services/CDeepSeekFunc.h"

#include "tests/services/AiClientFixture.h"

#include <filesystem>

namespace fs = std::filesystem;
using olvar::site::Fault;
using olvar::site::Site;

namespace aitest {
namespace {

// Runs the speech client's two transcription paths against the fixture's TLS site.
// TranscribeBigModel submits the audio URL, queries until a status ends the wait and leaves the
// word timings in a file; TranscribeFileTrans submits, polls a task, fetches the transcript from
// the URL it is given and returns the timings as text. The tests script statuses, words and faults
// on the site before the call, then compare request counts in its journal with the file or text
// produced. Counts build up in the journal, so a test that loops over cases and counts requests
// clears it first.
const std::string kAudio = "https://media.example/talks/talk.mp3";

class AiClientSpeechTest : public AiClientTest
{
protected:
    // The name is the last path element of kAudio plus .json, in the folder SetUp puts in
    // OLVAR_AI_WORDS_FOLDER, so it has to change together with kAudio.
    std::string WordsFile() const { return m_words.File("talk.mp3.json"); }
};

TEST_F(AiClientSpeechTest, BigModelPollsUntilDoneAndWritesTheWordTimings)
{
    // Two waiting statuses and then the final one make three queries after a single submit.
    m_site.Ai().SetBigModelStatuses({"20000001", "20000001", "20000000"});
    m_site.Ai().SetWords({{"hello", 100, 400}, {"wide \"world\"", 450, 900}, {"again", 1000, 1200}});
    CDeepSeekFunc ds(&m_owner);
    EXPECT_STREQ(ds.GetName(), "CDeepseekFunc");
    // The returned text is empty on success too; the result is the file, so a caller can't tell
    // success from this return value.
    EXPECT_EQ(ds.TranscribeBigModel(kAudio.c_str()), "");

    EXPECT_EQ(m_site.JournalCount("/bigmodel/submit"), 1u);
    EXPECT_EQ(m_site.JournalCount("/bigmodel/query"), 3u);
    CDornJson doc;
    ASSERT_NE(doc.LoadFile(WordsFile().c_str()), nullptr) << WordsFile();
    // The quotes in the second word are expected with their backslashes still in front, as
    // GetString gives them here.
    EXPECT_EQ(WordLines(doc), (std::vector<std::string>{"hello 100 400", "wide \\\"world\\\" 450 900", "again 1000 1200"}));
    EXPECT_NE(ds.lastResult.find("utterances"), std::string::npos);
    const auto journal = m_site.Journal();
    ASSERT_FALSE(journal.empty());
    EXPECT_NE(journal.front().path.find("/bigmodel/submit"), std::string::npos);
    EXPECT_NE(journal.front().body.find(kAudio), std::string::npos);
}

TEST_F(AiClientSpeechTest, BigModelOtherStatusesEndWithoutAFile)
{
    struct Case { std::vector<std::string> statuses; size_t queries; };
    // The query count equals the number of statuses, because the last one ends the polling. In the
    // third row 20000002 and 20000001 both mean wait, and 55000031 stops at query three.
    const Case cases[] = {
        {{"20000003"}, 1},                          // silent audio
        {{"20000001", "45000001"}, 2},
        {{"20000002", "20000001", "55000031"}, 3},
        {{""}, 1},                                  // no status at all
    };
    for (const Case& c : cases) {
        m_site.ClearJournal();
        m_site.Ai().SetBigModelStatuses(c.statuses);
        CDeepSeekFunc ds(&m_owner);
        ds.TranscribeBigModel(kAudio.c_str());
        EXPECT_EQ(m_site.JournalCount("/bigmodel/query"), c.queries) << c.statuses.back();
        EXPECT_FALSE(fs::exists(WordsFile())) << c.statuses.back();
    }
}

TEST_F(AiClientSpeechTest, BigModelBadAnswersEndWithAnError)
{
    struct Case { const char* what; Fault fault; std::string result; };
    // The first row has no fault: the query succeeds, but its result text can't be parsed. The
    // others spoil the query answer itself. One query is expected in each row, so even a dropped
    // connection is not tried again here, unlike a dropped poll in the file transcription.
    const Case cases[] = {
        {"result not JSON", Fault{}, "the task is done"},
        {"empty query answer", Fault::Empty(), ""},
        {"query answer ERR", Fault::Err(), ""},
        {"query answer 500", Fault::Status500(), ""},
        {"dropped query", Fault::Drop(), ""},
    };
    for (const Case& c : cases) {
        m_site.ClearFaults();
        m_site.ClearJournal();
        m_site.SetFault("query", c.fault);
        m_site.Ai().SetBigModelResult(c.result);
        CDeepSeekFunc ds(&m_owner);
        EXPECT_EQ(ds.TranscribeBigModel(kAudio.c_str()), "") << c.what;
        EXPECT_EQ(m_site.JournalCount("/bigmodel/query"), 1u) << c.what;
        EXPECT_FALSE(fs::exists(WordsFile())) << c.what;
    }
    // A refused key ends the call at the submit.
    m_site.ClearFaults();
    m_site.ClearJournal();
    // The submit still counts in the journal although the key is refused; what must not follow is
    // a query.
    mediatest::EnvGuard key("OLVAR_AI_BIGMODEL_ACCESS_KEY", "not-the-key");
    CDeepSeekFunc ds(&m_owner);
    ds.TranscribeBigModel(kAudio.c_str());
    EXPECT_EQ(m_site.JournalCount("/bigmodel/submit"), 1u);
    EXPECT_EQ(m_site.JournalCount("/bigmodel/query"), 0u);
}

TEST_F(AiClientSpeechTest, PollsStuckInAWaitingStatusEndAfterTheBound)
{
    Env("OLVAR_AI_POLL_LIMIT_MS", "5000");
    // A single status is repeated for as long as the client asks, so only the time limit can end
    // the wait.
    m_site.Ai().SetBigModelStatuses({"20000001"});
    m_site.Ai().SetFileTransStatuses({"RUNNING"});
    // Each clock reading adds 1000 ms, so five readings use up the 5000 ms limit. The counts below
    // are ranges because they depend on how often the client reads the clock per poll.
    JumpingTicks ticks;
    CDeepSeekFunc ds(&m_owner);
    ds.TranscribeBigModel(kAudio.c_str());
    const size_t queries = m_site.JournalCount("/bigmodel/query");
    EXPECT_GE(queries, 2u);
    EXPECT_LE(queries, 6u);
    EXPECT_FALSE(fs::exists(WordsFile()));

    EXPECT_EQ(ds.TranscribeFileTrans(kAudio.c_str()), "");
    const size_t polls = m_site.JournalCount("/tasks/task-1");
    EXPECT_GE(polls, 1u);
    EXPECT_LE(polls, 6u);
}

TEST_F(AiClientSpeechTest, FileTransPollsTheTaskAndReturnsTheWordTimings)
{
    m_site.Ai().SetFileTransStatuses({"PENDING", "RUNNING", "SUCCEEDED"});
    m_site.Ai().SetWords({{"ni", 0, 300}, {"hao", 300, 640}, {"ma", 700, 820}});
    CDeepSeekFunc ds(&m_owner);
    const std::string text = ds.TranscribeFileTrans(kAudio.c_str());
    ASSERT_FALSE(text.empty());
    CDornJson doc;
    ASSERT_NE(doc.Parse(text.c_str(), (int)text.size()), nullptr) << text;
    EXPECT_EQ(WordLines(doc), (std::vector<std::string>{"ni 0 300", "hao 300 640", "ma 700 820"}));
    // These two members stand beside the words in the returned document and are read as text.
    EXPECT_EQ(doc.GetRoot()->GetString("offset"), "200");
    EXPECT_EQ(doc.GetRoot()->GetString("debug"), "1");
    // One poll per status, then a single fetch of the transcript once the task has succeeded.
    EXPECT_EQ(m_site.JournalCount("/tasks/task-1"), 3u);
    EXPECT_EQ(m_site.JournalCount("/transcripts/task-1.json"), 1u);
    EXPECT_NE(ds.lastResult.find("sentences"), std::string::npos);
}

TEST_F(AiClientSpeechTest, FileTransFailuresGiveAnEmptyText)
{
    struct Case { const char* what; std::vector<std::string> statuses; const char* route; Fault fault; std::string transcript; };
    // The route picks the step that fails: transcription is the submit, task-1 the poll and
    // task-1.json the transcript. SUCCEEDED as the only status lets the first good poll lead
    // straight to the transcript.
    const Case cases[] = {
        {"task FAILED", {"RUNNING", "FAILED"}, "", Fault{}, ""},
        {"submit not JSON", {"SUCCEEDED"}, "transcription", Fault::Err(), ""},
        {"submit empty", {"SUCCEEDED"}, "transcription", Fault::Empty(), ""},
        {"submit 500", {"SUCCEEDED"}, "transcription", Fault::Status500(), ""},
        {"poll not JSON", {"SUCCEEDED"}, "task-1", Fault::Err(), ""},
        {"poll 500", {"SUCCEEDED"}, "task-1", Fault::Status500(), ""},
        {"transcript not JSON", {"SUCCEEDED"}, "", Fault{}, "sentences: none"},
        {"transcript missing", {"SUCCEEDED"}, "task-1.json", Fault::Status500(), ""},
    };
    for (const Case& c : cases) {
        m_site.ClearFaults();
        // Reset goes before the setters so that the keys, statuses and transcript of this case
        // stand.
        m_site.Ai().Reset();
        m_site.Ai().SetKeys({kAppKey, kAccessKey, kFileKey, kChatKey});
        m_site.Ai().SetFileTransStatuses(c.statuses);
        m_site.Ai().SetTranscript(c.transcript);
        if (*c.route != 0)
            m_site.SetFault(c.route, c.fault);
        CDeepSeekFunc ds(&m_owner);
        EXPECT_EQ(ds.TranscribeFileTrans(kAudio.c_str()), "") << c.what;
    }
    // A dropped poll is polled again: the drop, RUNNING, SUCCEEDED.
    m_site.ClearFaults();
    m_site.ClearJournal();
    m_site.Ai().Reset();
    m_site.SetFault("task-1", Fault::Drop(1));
    CDeepSeekFunc ds(&m_owner);
    EXPECT_NE(ds.TranscribeFileTrans(kAudio.c_str()), "");
    EXPECT_EQ(m_site.JournalCount("/tasks/task-1"), 3u);
}

TEST_F(AiClientSpeechTest, TranscriptUrlsThatAreNotWebAddressesAreRefused)
{
    testkit::TempDir secret;
    // A well-formed transcript on disk: if the client opened the path, the word would turn up in
    // the returned text or in lastResult, so both are checked.
    testkit::WriteFile(secret.File("t.json"), "{\"transcripts\":[{\"sentences\":[{\"words\":[{\"text\":\"leak\"}]}]}]}");
    const std::string urls[] = {"file://" + secret.File("t.json"), secret.File("t.json"), "./t.json",
                                "smb://127.0.0.1/share/t.json", "ftp://127.0.0.1/t.json"};
    for (const std::string& url : urls) {
        m_site.Ai().SetTranscriptionUrl(url);
        CDeepSeekFunc ds(&m_owner);
        EXPECT_EQ(ds.TranscribeFileTrans(kAudio.c_str()), "") << url;
        EXPECT_EQ(ds.lastResult.find("leak"), std::string::npos) << url;
    }
    // The counter-check: an address on the site set the same way is accepted, so the refusals
    // above come from the kind of URL.
    m_site.Ai().SetTranscriptionUrl(m_site.Url("/api/v1/transcripts/task-1.json"));
    CDeepSeekFunc ds(&m_owner);
    EXPECT_NE(ds.TranscribeFileTrans(kAudio.c_str()), "");
}

TEST_F(AiClientSpeechTest, EachServiceGetsItsOwnClientAndKey)
{
    // The file-transcription service on a site of its own: one object used
    // for both services sends each request, and each key, to its own host.
    Site other;
    ASSERT_GT(StartSite(other), 0) << other.Error();
    // The second site has its own key list; the keys SetUp gave to m_site don't reach it.
    other.Ai().SetKeys({kAppKey, kAccessKey, kFileKey, kChatKey});
    Env("OLVAR_AI_FILETRANS_BASE", other.Url(""));
    CDeepSeekFunc ds(&m_owner);
    ds.TranscribeBigModel(kAudio.c_str());
    EXPECT_TRUE(fs::exists(WordsFile()));
    EXPECT_NE(ds.TranscribeFileTrans(kAudio.c_str()), "");
    // The submit to one host and the transcription to the other, with nothing crossing over, show
    // that the object doesn't reuse its first client for the second service.
    EXPECT_EQ(m_site.JournalCount("/asr/transcription"), 0u);
    EXPECT_EQ(other.JournalCount("/asr/transcription"), 1u);
    EXPECT_EQ(other.JournalCount("/bigmodel/submit"), 0u);
}

TEST_F(AiClientSpeechTest, ACertificateForAnotherHostIsRefused)
{
    Site wrong;
    ASSERT_GT(StartSite(wrong, true), 0) << wrong.Error();
    Env("OLVAR_AI_BIGMODEL_BASE", wrong.Url(""));
    Env("OLVAR_AI_FILETRANS_BASE", wrong.Url(""));
    CDeepSeekFunc ds(&m_owner);
    ds.TranscribeBigModel(kAudio.c_str());
    EXPECT_EQ(ds.TranscribeFileTrans(kAudio.c_str()), "");
    EXPECT_FALSE(fs::exists(WordsFile()));
    // An empty journal means the connection ended in the TLS handshake, before a request or a key
    // was sent.
    EXPECT_EQ(wrong.JournalCount(), 0u);
}

TEST_F(AiClientSpeechTest, DebugCopiesOnlyUnderTheDebugFlagAndWithoutKeys)
{
    const std::string temp = m_docs.Path() + "/temp";
    {
        CDeepSeekFunc ds(&m_owner);
        ds.TranscribeBigModel(kAudio.c_str());
        EXPECT_NE(ds.TranscribeFileTrans(kAudio.c_str()), "");
        // Without the flag not even the folder is made.
        EXPECT_FALSE(fs::exists(temp));
    }
    m_owner.bDebug = true;
    CDeepSeekFunc ds(&m_owner);
    ds.TranscribeBigModel(kAudio.c_str());
    // Finding these three files first also ensures that the key search below has something to
    // read.
    EXPECT_NE(testkit::ReadFile(temp + "/ds0001.json").find("utterances"), std::string::npos);
    EXPECT_NE(ds.TranscribeFileTrans(kAudio.c_str()), "");
    EXPECT_NE(testkit::ReadFile(temp + "/dsPost00.json").find("qwen3-asr-flash-filetrans"), std::string::npos);
    EXPECT_NE(testkit::ReadFile(temp + "/ds0005.json").find("sentences"), std::string::npos);
    for (const auto& entry : fs::directory_iterator(temp)) {
        const std::string data = testkit::ReadFile(entry.path().string());
        // The chat key is left out because this client calls only the two speech services.
        for (const char* key : {kAppKey, kAccessKey, kFileKey})
            EXPECT_EQ(data.find(key), std::string::npos) << entry.path();
    }
}

TEST(AiClientWordsFile, NamedByTheAudioUrlsLastPathElement)
{
    struct Case { const char* url; const char* path; };
    // The query is cut before the last slash is looked for, or the second row would end in y. A
    // backslash separates like a slash, so the last row keeps just x. A leading dot becomes an
    // underscore, while a URL ending in a slash or in two dots gives no path at all.
    const Case cases[] = {
        {"https://h/a/talk.mp3", "/w/talk.mp3.json"},
        {"https://h/a/talk.mp3?sig=x/y#z", "/w/talk.mp3.json"},
        {"talk.wav", "/w/talk.wav.json"},
        {"https://h/a/", ""},
        {"https://h/a/..", ""},
        {"https://h/a/.hidden", "/w/_hidden.json"},
        {"https://h/a/b\\..\\..\\x", "/w/x.json"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CDeepSeekFunc::WordsFilePath("/w", c.url), c.path) << c.url;
}

}  // namespace
}  // namespace aitest
