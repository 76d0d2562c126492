/*
 * Runs a transcription as a blocking sequence: submit the audio URL, poll until the service has
 * finished, then convert its timed words. Both methods first set the base URL from their own
 * setting and then call Client(), which relies on that order to pick the right host. They share
 * lastResult, which is cleared at the start and then holds the latest body stored, so an object
 * can serve one transcription at a time. One method saves the word document to a file, the other
 * returns it as text.
 */
#include "services/CDeepSeekFunc.h"

#include "foundation/BVSettings.h"
#include "foundation/BVUtilFile.h"
#include "foundation/BVUtilText.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CDornJson.h"
#include "media/net/CDownHttpLib.h"
#include "services/BVSafePath.h"

#include <httplib.h>

namespace {

// Settings: service base URLs and keys (no built-in value; the keys are never logged).
constexpr const char* kOtherBaseKey = "ai_deepseek_base";
constexpr const char* kBigBaseKey = "ai_bigmodel_base";
constexpr const char* kBigAppKey = "ai_bigmodel_app_key";
constexpr const char* kBigAccessKey = "ai_bigmodel_access_key";
constexpr const char* kFileBaseKey = "ai_filetrans_base";
constexpr const char* kFileApiKey = "ai_filetrans_key";
constexpr const char* kWordsFolderKey = "ai_words_folder";

constexpr const char* kSubmitPath = "/api/v3/auc/bigmodel/submit";
constexpr const char* kQueryPath = "/api/v3/auc/bigmodel/query";
constexpr const char* kFileSubmitPath = "/api/v1/services/audio/asr/transcription";
constexpr const char* kTaskPath = "/api/v1/tasks/";

// Values of the X-Api-Status-Code header. On submission the first one means that the task was
// accepted; on a query it means that the text is ready.
constexpr const char* kStatusDone = "20000000";
constexpr const char* kStatusWorking = "20000001";
constexpr const char* kStatusQueued = "20000002";
constexpr int kBigPollMs = 100;
constexpr int kFilePollMs = 200;
// Lyric readers add "offset" to every word; "debug" keeps them from rewriting the file.
constexpr int kFileWordsOffset = 200;

bool IsHttpUrl(const std::string& s)
{
    return s.compare(0, 7, "http://") == 0 || s.compare(0, 8, "https://") == 0;
}

// A limit counts as reached when exactly that many milliseconds have passed.
bool ElapsedOver(int64_t nStart, int64_t nLimit)
{
    return GetTimeMs64() - nStart >= nLimit;
}

}  // namespace

CDeepSeekFunc::CDeepSeekFunc(const BVAIOwner* pOwner)
    : CAIOlvarFunc(pOwner)
{
    SetName("CDeepseekFunc");
    // Only a starting value: each transcription replaces it with its own service's URL.
    m_strDsBaseUrl = GetSetting(kOtherBaseKey, "");
}

CDeepSeekFunc::~CDeepSeekFunc()
{
    if (m_pDsClient)
        m_pDsClient->stop();
}

int32_t CDeepSeekFunc::Reserved()
{
    return 0;
}

// The returned pointer stays owned by the object and is valid until a call with another base URL
// replaces the client. If no client could be made the result is null, and the next call tries
// again.
httplib::Client* CDeepSeekFunc::Client()
{
    if (!m_pDsClient || m_strDsClientBase != m_strDsBaseUrl) {
        m_pDsClient = MakeClient(m_strDsBaseUrl);
        m_strDsClientBase = m_strDsBaseUrl;
    }
    return m_pDsClient.get();
}

std::string CDeepSeekFunc::WordsFilePath(const std::string& strFolder, const std::string& strAudioUrl)
{
    std::string strPath = strAudioUrl.substr(0, strAudioUrl.find_first_of("?#"));
    size_t nSlash = strPath.rfind('/');
    std::string strName = nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
    // This test must come before MakeSafeFileName, which would turn "." into "_" and ".." into
    // "_." and so let them pass as names. A URL ending in '/' leaves an empty name.
    if (strName.empty() || strName == "." || strName == "..")
        return std::string();
    // The name comes from a remote URL: never a path of its own.
    strName = MakeSafeFileName(strName, std::string());
    if (strName.empty() || strFolder.empty())
        return std::string();
    return strFolder + (strFolder.back() == '/' ? "" : "/") + strName + ".json";
}

// Submits the task, polls for the result and saves the words file. The answer's text arrives in
// the body of the final query, so nothing further is downloaded. The early exits before a finished
// query leave lastResult empty.
std::string CDeepSeekFunc::TranscribeBigModel(const char* szAudioUrl)
{
    lastResult.clear();
    if (szAudioUrl == nullptr || *szAudioUrl == 0)
        return std::string();
    // One id serves both the submission and every query; it is what ties the queries to this task.
    const std::string requestId = MakeUuid();
    m_strDsBaseUrl = GetSetting(kBigBaseKey, "");
    std::string strHost, strPrefix;
    httplib::Client* pCli = Client();
    if (pCli == nullptr || !SplitBaseUrl(m_strDsBaseUrl, strHost, strPrefix))
        return std::string();

    httplib::Headers heads = {
        {"X-Api-App-Key", GetSetting(kBigAppKey, "")},
        {"X-Api-Access-Key", GetSetting(kBigAccessKey, "")},
        {"X-Api-Resource-Id", "volc.bigasr.auc"},
        {"X-Api-Request-Id", requestId},
    };
    CDornJson body;
    CJsonNode* pRoot = body.GetRoot();
    body.AddItem(body.AddNode(pRoot, "user", BV_JSON_OBJECT), "uid", "fake_uid");
    body.AddItem(body.AddNode(pRoot, "audio", BV_JSON_OBJECT), "url", szAudioUrl);
    body.AddItem(body.AddNode(pRoot, "request", BV_JSON_OBJECT), "model_name", "bigmodel");
    const std::string strBody = Serialized(body);
    WriteDebugFile("dsPost00.json", strBody);

    // The sequence header belongs to the submission alone, so it goes into a copy and the queries
    // are sent without it.
    httplib::Headers submit = heads;
    submit.emplace("X-Api-Sequence", "-1");
    std::string logId;
    if (auto res = pCli->Post(strPrefix + kSubmitPath, submit, strBody, "application/json")) {
        // The service reports its own status in a header, so an HTTP success alone does not mean
        // that the task was accepted.
        if (res->status >= 400 || res->get_header_value("X-Api-Status-Code") != kStatusDone)
            return std::string();
        logId = res->get_header_value("X-Tt-Logid");
    }

    std::unique_ptr<httplib::Client> pQuery = MakeClient(m_strDsBaseUrl);
    if (!pQuery)
        return std::string();
    heads.emplace("X-Tt-Logid", logId);
    const int64_t nStart = GetTimeMs64();
    const int64_t nLimit = PollLimitMs();
    // The first query goes out at once, and the limit is tested only after an unfinished answer,
    // so a result that arrives late is still taken. At 100 ms a round, the default limit allows at
    // most about 6000 queries. A failed request ends the loop here, unlike in TranscribeFileTrans.
    for (;;) {
        auto res = pQuery->Post(strPrefix + kQueryPath, heads, "{}", "application/json");
        if (!res || res->status >= 400)
            return std::string();
        const std::string strStatus = res->get_header_value("X-Api-Status-Code");
        if (strStatus == kStatusDone) {
            lastResult = res->body;
            break;
        }
        if ((strStatus != kStatusWorking && strStatus != kStatusQueued) || ElapsedOver(nStart, nLimit))
            return std::string();
        SleepMs(kBigPollMs);
    }
    WriteDebugFile("ds0001.json", lastResult);

    CDornJson answer;
    CJsonNode* pAnswer = answer.Parse(lastResult.c_str(), (int)lastResult.size());
    std::string strFolder = GetSetting(kWordsFolderKey, "");
    if (strFolder.empty())
        strFolder = DocFolder() + "dava/";
    const std::string strPath = WordsFilePath(strFolder, szAudioUrl);
    // Without a parsed answer or a usable file name nothing is written, but lastResult still holds
    // the body for the caller.
    if (pAnswer == nullptr || strPath.empty())
        return std::string();
    CDornJson words;
    CJsonNode* pWords = words.AddNode(words.GetRoot(), "words", BV_JSON_ARRAY);
    // This service groups words under "utterances" with "start_time" and "end_time"; CollectWords
    // stores them as "beg" and "end".
    CollectWords(pAnswer, "utterances", "start_time", "end_time", words, pWords);
    MakeDirs(strFolder.c_str());
    words.SaveFile(strPath.c_str(), false);
    return std::string();
}

// Takes one step more than TranscribeBigModel: the finished task only names a URL, and the words
// are downloaded from there. lastResult holds in turn the submission answer, each poll answer and
// the downloaded text, so after a failure it shows the last body received.
std::string CDeepSeekFunc::TranscribeFileTrans(const char* szAudioUrl)
{
    lastResult.clear();
    if (szAudioUrl == nullptr || *szAudioUrl == 0)
        return std::string();
    m_strDsBaseUrl = GetSetting(kFileBaseKey, "");
    std::string strHost, strPrefix;
    httplib::Client* pCli = Client();
    if (pCli == nullptr || !SplitBaseUrl(m_strDsBaseUrl, strHost, strPrefix))
        return std::string();

    // Content-Type goes with each request (a second header line would repeat it).
    httplib::Headers heads = {
        {"Authorization", "Bearer " + GetSetting(kFileApiKey, "")},
        {"X-DashScope-Async", "enable"},
    };
    CDornJson body;
    CJsonNode* pRoot = body.GetRoot();
    body.AddItem(pRoot, "model", "qwen3-asr-flash-filetrans");
    body.AddItem(body.AddNode(pRoot, "input", BV_JSON_OBJECT), "file_url", szAudioUrl);
    CJsonNode* pParams = body.AddNode(pRoot, "parameters", BV_JSON_OBJECT);
    body.AddItemInt(body.AddNode(pParams, "channel_id", BV_JSON_ARRAY), "", 0);
    // Both switches are added as text and then retyped, so that the document holds booleans and
    // not strings.
    body.AddItem(pParams, "enable_itn", "0")->m_nType = BV_JSON_BOOL;
    body.AddItem(pParams, "enable_words", "1")->m_nType = BV_JSON_BOOL;
    const std::string strBody = Serialized(body);
    WriteDebugFile("dsPost00.json", strBody);

    auto res = pCli->Post(strPrefix + kFileSubmitPath, heads, strBody, "application/json");
    if (!res)
        return std::string();
    // Kept before the status is checked, so that an error answer can be read by the caller.
    lastResult = res->body;
    CDornJson answer;
    CJsonNode* pAnswer = answer.Parse(lastResult.c_str(), (int)lastResult.size());
    CJsonNode* pOutput = pAnswer != nullptr ? pAnswer->FindNode("output") : nullptr;
    const std::string strTask = pOutput != nullptr ? PlainValue(pOutput->FindItem("task_id")) : std::string();
    if (res->status >= 400 || strTask.empty())
        return std::string();

    std::unique_ptr<httplib::Client> pPoll = MakeClient(m_strDsBaseUrl);
    if (!pPoll)
        return std::string();
    // The submission passed its content type as an argument of Post; Get has no such argument
    // here, so the header is added for the polls only.
    heads.emplace("Content-Type", "application/json");
    // The task id comes from the answer and is encoded so that it stays a single path segment.
    const std::string strTaskPath = strPrefix + kTaskPath + UrlEncode(strTask);
    const int64_t nStart = GetTimeMs64();
    const int64_t nLimit = PollLimitMs();
    std::string strUrl;
    // The limit is tested at the top of each round, so the retry after a transport failure is
    // bounded too. At 200 ms a round, the default limit allows at most about 3000 polls.
    while (strUrl.empty()) {
        if (ElapsedOver(nStart, nLimit))
            return std::string();
        SleepMs(kFilePollMs);
        auto poll = pPoll->Get(strTaskPath, heads);
        if (!poll)
            continue;  // a transport failure: poll again
        lastResult = poll->body;
        // The same document object is parsed again on every round, so both node pointers are
        // fetched anew and none is kept from the round before.
        pAnswer = answer.Parse(lastResult.c_str(), (int)lastResult.size());
        pOutput = pAnswer != nullptr ? pAnswer->FindNode("output") : nullptr;
        // Only an HTTP error, an answer without "output" or the status "FAILED" ends the polling
        // early; with any other status it goes on until a URL appears or time runs out.
        if (poll->status >= 400 || pOutput == nullptr || PlainValue(pOutput->FindItem("task_status")) == "FAILED")
            return std::string();
        CJsonNode* pResult = pOutput->FindNode("result");
        if (pResult != nullptr)
            strUrl = PlainValue(pResult->FindItem("transcription_url"));
    }
    // The answer names the URL: only a web address is fetched, never a local path.
    if (!IsHttpUrl(strUrl))
        return std::string();

    // The download is a separate request that is given only the URL, so the authorization header
    // of the service does not go to the host named in the answer.
    CDownHttpLib down(nullptr, nullptr);
    lastResult = down.Down(strUrl.c_str());
    WriteDebugFile("ds0005.json", lastResult);
    pAnswer = answer.Parse(lastResult.c_str(), (int)lastResult.size());
    if (pAnswer == nullptr)
        return std::string();
    CDornJson words;
    CJsonNode* pWords = words.AddNode(words.GetRoot(), "words", BV_JSON_ARRAY);
    // The same conversion as in TranscribeBigModel, but the groups are named "sentences" here and
    // the start time "begin_time".
    CollectWords(pAnswer, "sentences", "begin_time", "end_time", words, pWords);
    words.AddItemInt(words.GetRoot(), "offset", kFileWordsOffset);
    words.AddItemInt(words.GetRoot(), "debug", 1);
    return Serialized(words);
}
