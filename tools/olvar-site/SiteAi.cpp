// The AI-service routes of the local site (see SiteAi.h).
#include "tools/olvar-site/SiteAi.h"
#include "tools/olvar-site/Site.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

namespace olvar::site {

namespace {

using Json = nlohmann::ordered_json;

// Serve compares these with the end of the path, or searches for the two prefixes anywhere in it,
// so a client whose base URL adds a leading folder still reaches the routes.
constexpr const char* kSubmitPath = "/api/v3/auc/bigmodel/submit";
constexpr const char* kQueryPath = "/api/v3/auc/bigmodel/query";
constexpr const char* kFileSubmitPath = "/api/v1/services/audio/asr/transcription";
constexpr const char* kTaskPrefix = "/api/v1/tasks/";
constexpr const char* kTranscriptPrefix = "/api/v1/transcripts/";
constexpr const char* kChatPath = "/api/v3/chat/completions";

// Doubles as the code of an accepted submit and the status of a finished task; Query compares with
// it to decide whether to send the transcript.
constexpr const char* kBigDone = "20000000";
constexpr const char* kBigBadRequest = "45000001";
constexpr const char* kBigBadKey = "45000010";
// Words per utterance or sentence of a generated transcript, so readers meet several groups.
constexpr size_t kWordsPerGroup = 2;

// The size test must come first: for a shorter s the unsigned subtraction would wrap and compare
// would throw.
bool EndsWith(const std::string& s, const std::string& end)
{
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The text after the last occurrence of prefix, or "" when the path has none.
bool After(const std::string& path, const std::string& prefix, std::string& rest)
{
    // Searching from the right makes the last match count: "/x/api/v1/tasks/task-1" leaves
    // "task-1".
    size_t at = path.rfind(prefix);
    if (at == std::string::npos)
        return false;
    rest = path.substr(at + prefix.size());
    return true;
}

// The false argument turns parse exceptions off. Malformed text becomes a null value, which fails
// the callers' object and text checks and so ends in their 400 answer.
Json ParseBody(const std::string& body)
{
    Json j = Json::parse(body, nullptr, false);
    return j.is_discarded() ? Json() : j;
}

// Walks one object level per key. A missing key, a non-object on the way and a value that is not a
// string all give "", so callers need a single empty() test. With {"audio", "url"}, the body
// {"audio": "u"} gives "" because the second step meets a string.
std::string TextAt(const Json& j, std::initializer_list<const char*> path)
{
    const Json* p = &j;
    for (const char* key : path) {
        // The contains test is required, since operator[] on a const object must not be used with
        // an absent key.
        if (!p->is_object() || !p->contains(key))
            return std::string();
        p = &(*p)[key];
    }
    return p->is_string() ? p->get<std::string>() : std::string();
}

void Answer(httplib::Response& res, int status, const Json& body)
{
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

// This service reports its outcome in headers, so the body is a bare "{}"; Query replaces it once
// a task is finished.
void BigStatus(httplib::Response& res, int status, const char* code, const char* message)
{
    res.status = status;
    res.set_header("X-Api-Status-Code", code);
    res.set_header("X-Api-Message", message);
    res.set_content("{}", "application/json");
}

}  // namespace

AiRoutes::AiRoutes()
{
    Reset();
}

// Task ids and log ids are derived from the list sizes, so clearing the lists makes numbering
// restart at 1. A client still polling an earlier task gets the unknown-task answer until the same
// ids are handed out again.
void AiRoutes::Reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_keys = AiKeys();
    m_bigStatuses = {kBigDone};
    m_fileStatuses = {"RUNNING", "SUCCEEDED"};
    // With two words per group these make two groups: "one" and "two" from 120 to 900 ms, then
    // "three" alone from 960 to 1500 ms.
    m_words = {{"one", 120, 480}, {"two", 520, 900}, {"three", 960, 1500}};
    m_bigResult.clear();
    m_transcript.clear();
    m_transcriptUrl.clear();
    // This is JSON held as text: Chat sends it as a string value, so the client has to parse it a
    // second time.
    m_chatContent = "{\"1\": \"one\", \"2\": \"two\"}";
    m_bigTasks.clear();
    m_fileTasks.clear();
    m_prompts.clear();
}

// Keys are read at each request, so a change also applies to polls of tasks submitted earlier.
void AiRoutes::SetKeys(const AiKeys& keys)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_keys = keys;
}

// An empty list is replaced because NextStatus needs at least one entry. Submit copies the list
// into the task, so tasks already running keep their old script.
void AiRoutes::SetBigModelStatuses(const std::vector<std::string>& statuses)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bigStatuses = statuses.empty() ? std::vector<std::string>{kBigDone} : statuses;
}

// An empty list means finished at the first poll, unlike the default from Reset, which answers
// "RUNNING" once before.
void AiRoutes::SetFileTransStatuses(const std::vector<std::string>& statuses)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fileStatuses = statuses.empty() ? std::vector<std::string>{"SUCCEEDED"} : statuses;
}

// Words are read when a transcript is built, not at submit, so a change also shows in tasks
// already submitted. They should be in time order, because group bounds and the duration come from
// the first and last entries.
void AiRoutes::SetWords(const std::vector<AiWord>& words)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_words = words;
}

// The text is sent as it stands, without a JSON check, so a test can also script a malformed
// result.
void AiRoutes::SetBigModelResult(const std::string& body)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bigResult = body;
}

void AiRoutes::SetTranscript(const std::string& body)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_transcript = body;
}

void AiRoutes::SetTranscriptionUrl(const std::string& url)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_transcriptUrl = url;
}

void AiRoutes::SetChatContent(const std::string& content)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_chatContent = content;
}

// Returns a copy made under the lock, so the caller can read it while further requests arrive.
std::vector<std::string> AiRoutes::Prompts() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_prompts;
}

// The first matching route wins. True means only that the path was recognised: wrong keys, methods
// or bodies are answered by the handler with an error status. Each handler takes m_mutex itself,
// so it must not be held here, as the mutex is not recursive.
bool AiRoutes::Serve(const httplib::Request& req, httplib::Response& res, const std::string& base)
{
    const std::string& path = req.path;
    std::string rest;
    if (EndsWith(path, kSubmitPath))
        Submit(req, res);
    else if (EndsWith(path, kQueryPath))
        Query(req, res);
    else if (EndsWith(path, kFileSubmitPath))
        FileSubmit(req, res);
    else if (After(path, kTaskPrefix, rest))
        FileTask(req, res, base);
    else if (After(path, kTranscriptPrefix, rest))
        Transcript(req, res);
    else if (EndsWith(path, kChatPath))
        Chat(req, res);
    else
        return false;
    return true;
}

// The caller must hold m_mutex. With {"RUNNING", "SUCCEEDED"}, next goes 0, 1, 2: the answers are
// "RUNNING", "SUCCEEDED", and then min(2, 1) keeps picking "SUCCEEDED".
std::string AiRoutes::NextStatus(Task& task)
{
    const std::string& status = task.statuses[std::min(task.next, task.statuses.size() - 1)];
    if (task.next < task.statuses.size())
        ++task.next;
    return status;
}

bool AiRoutes::BearerOk(const httplib::Request& req, const std::string& key) const
{
    const std::string auth = req.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    // For a header shorter than the prefix, compare uses what is there and reports a mismatch.
    // "Bearer " with nothing after it is refused even when no key is configured.
    if (auth.compare(0, prefix.size(), prefix) != 0 || auth.size() == prefix.size())
        return false;
    return key.empty() || auth.substr(prefix.size()) == key;
}

// ---- big-model speech service ----------------------------------------------

void AiRoutes::Submit(const httplib::Request& req, httplib::Response& res)
{
    const std::string app = req.get_header_value("X-Api-App-Key");
    const std::string access = req.get_header_value("X-Api-Access-Key");
    const std::string requestId = req.get_header_value("X-Api-Request-Id");
    // Held from the key check to the push, so no other submit can take the same log number in
    // between.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (app.empty() || access.empty() || (!m_keys.appKey.empty() && app != m_keys.appKey) ||
        (!m_keys.accessKey.empty() && access != m_keys.accessKey)) {
        BigStatus(res, 401, kBigBadKey, "invalid key");
        return;
    }
    // Examined only after the keys, so a request wrong in both respects gets 401, not 400.
    const Json body = ParseBody(req.body);
    if (req.method != "POST" || requestId.empty() || req.get_header_value("X-Api-Resource-Id") != "volc.bigasr.auc" ||
        req.get_header_value("X-Api-Sequence") != "-1" || TextAt(body, {"audio", "url"}).empty() ||
        TextAt(body, {"request", "model_name"}) != "bigmodel" || TextAt(body, {"user", "uid"}).empty()) {
        BigStatus(res, 400, kBigBadRequest, "invalid request");
        return;
    }
    // The client chooses the id and the site adds the log id: with two tasks stored, the next gets
    // "log-3". Submitting one request id twice therefore creates two separate tasks.
    Task task{requestId, "log-" + std::to_string(m_bigTasks.size() + 1), m_bigStatuses, 0};
    m_bigTasks.push_back(task);
    res.set_header("X-Tt-Logid", task.logId);
    BigStatus(res, 200, kBigDone, "OK");
}

void AiRoutes::Query(const httplib::Request& req, httplib::Response& res)
{
    const std::string requestId = req.get_header_value("X-Api-Request-Id");
    const std::string logId = req.get_header_value("X-Tt-Logid");
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::string app = req.get_header_value("X-Api-App-Key");
    const std::string access = req.get_header_value("X-Api-Access-Key");
    if (app.empty() || access.empty() || (!m_keys.appKey.empty() && app != m_keys.appKey) ||
        (!m_keys.accessKey.empty() && access != m_keys.accessKey)) {
        BigStatus(res, 401, kBigBadKey, "invalid key");
        return;
    }
    // Both ids must match, which tells apart tasks sharing a request id. The loop needs a
    // reference, since NextStatus has to advance the stored task and not a copy.
    for (Task& task : m_bigTasks) {
        if (task.id != requestId || task.logId != logId)
            continue;
        const std::string status = NextStatus(task);
        // Scripted error codes also travel with HTTP 200; the client has to read the status
        // header.
        BigStatus(res, 200, status.c_str(), status == kBigDone ? "OK" : "processing");
        if (status == kBigDone)
            res.set_content(BigModelResult(), "application/json");
        return;
    }
    BigStatus(res, 400, kBigBadRequest, "unknown task");
}

// The caller holds m_mutex, so this must not lock. The default words give utterances "one two" and
// "three", the text "one two three" and a duration of 1500.
std::string AiRoutes::BigModelResult() const
{
    if (!m_bigResult.empty())
        return m_bigResult;
    Json utterances = Json::array();
    std::string all;
    for (size_t i = 0; i < m_words.size(); i += kWordsPerGroup) {
        Json words = Json::array();
        std::string text;
        // Caps the last group when the word count is odd: for three words and i = 2 the end is 3,
        // not 4.
        const size_t end = std::min(m_words.size(), i + kWordsPerGroup);
        for (size_t k = i; k < end; ++k) {
            const AiWord& w = m_words[k];
            words.push_back({{"blank_duration", 0}, {"end_time", w.end}, {"start_time", w.beg}, {"text", w.text}});
            text += (text.empty() ? "" : " ") + w.text;
        }
        utterances.push_back({{"definite", true}, {"end_time", m_words[end - 1].end},
                              {"start_time", m_words[i].beg}, {"text", text}, {"words", words}});
        all += (all.empty() ? "" : " ") + text;
    }
    const int64_t duration = m_words.empty() ? 0 : m_words.back().end;
    Json j = {{"audio_info", {{"duration", duration}}},
              {"result", {{"additions", {{"duration", std::to_string(duration)}}}, {"text", all},
                          {"utterances", utterances}}}};
    return j.dump();
}

// ---- file-transcription service ---------------------------------------------

void AiRoutes::FileSubmit(const httplib::Request& req, httplib::Response& res)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!BearerOk(req, m_keys.fileKey)) {
        Answer(res, 401, {{"code", "InvalidApiKey"}, {"message", "Invalid API-key provided."}});
        return;
    }
    const Json body = ParseBody(req.body);
    // Points into body, which outlives it. Null stands for a missing "parameters", so the
    // condition below tests it before dereferencing.
    const Json* params = body.is_object() && body.contains("parameters") ? &body["parameters"] : nullptr;
    if (req.method != "POST" || req.get_header_value("X-DashScope-Async") != "enable" ||
        TextAt(body, {"model"}) != "qwen3-asr-flash-filetrans" || TextAt(body, {"input", "file_url"}).empty() ||
        params == nullptr || !params->is_object() || !params->contains("enable_words") ||
        (*params)["enable_words"] != true) {
        Answer(res, 400, {{"code", "InvalidParameter"}, {"message", "invalid request"}});
        return;
    }
    // The submit answer is always "PENDING"; the scripted statuses start with the first poll.
    Task task{"task-" + std::to_string(m_fileTasks.size() + 1), std::string(), m_fileStatuses, 0};
    m_fileTasks.push_back(task);
    Answer(res, 200, {{"output", {{"task_status", "PENDING"}, {"task_id", task.id}}},
                      {"request_id", "req-" + task.id}});
}

void AiRoutes::FileTask(const httplib::Request& req, httplib::Response& res, const std::string& base)
{
    std::string id;
    // The result can be ignored because Serve calls this only after finding the prefix.
    After(req.path, kTaskPrefix, id);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!BearerOk(req, m_keys.fileKey)) {
        Answer(res, 401, {{"code", "InvalidApiKey"}, {"message", "Invalid API-key provided."}});
        return;
    }
    for (Task& task : m_fileTasks) {
        if (task.id != id)
            continue;
        const std::string status = NextStatus(task);
        Json output = {{"task_id", task.id}, {"task_status", status}};
        if (status == "SUCCEEDED") {
            // base has no trailing slash and the prefix starts with one, giving for example base +
            // "/api/v1/transcripts/task-1.json".
            const std::string url =
                m_transcriptUrl.empty() ? base + kTranscriptPrefix + task.id + ".json" : m_transcriptUrl;
            output["result"] = {{"file_url", "audio"}, {"transcription_url", url}};
        } else if (status == "FAILED") {
            // A failed task is still a successful poll: HTTP 200, with the failure described
            // inside output.
            output["code"] = "InvalidFile.DownloadFailed";
            output["message"] = "the audio file could not be downloaded";
        }
        Answer(res, 200, {{"request_id", "req-" + task.id}, {"output", output}});
        return;
    }
    Answer(res, 404, {{"code", "InvalidParameter.TaskNotFound"}, {"message", "unknown task"}});
}

void AiRoutes::Transcript(const httplib::Request& req, httplib::Response& res)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (req.method != "GET") {
        res.status = 405;
        res.set_content("GET only", "text/plain");
        return;
    }
    // The file name in the path is not looked up; every transcript link yields the current script.
    res.set_content(TranscriptBody(), "application/json");
}

// Runs under the caller's lock. Unlike BigModelResult it joins words without spaces, so the
// defaults give sentences "onetwo" and "three", numbered 0 and 1.
std::string AiRoutes::TranscriptBody() const
{
    if (!m_transcript.empty())
        return m_transcript;
    Json sentences = Json::array();
    std::string all;
    for (size_t i = 0; i < m_words.size(); i += kWordsPerGroup) {
        Json words = Json::array();
        std::string text;
        const size_t end = std::min(m_words.size(), i + kWordsPerGroup);
        for (size_t k = i; k < end; ++k) {
            const AiWord& w = m_words[k];
            words.push_back({{"begin_time", w.beg}, {"end_time", w.end}, {"text", w.text}, {"punctuation", ""}});
            text += w.text;
        }
        sentences.push_back({{"begin_time", m_words[i].beg}, {"end_time", m_words[end - 1].end}, {"text", text},
                             {"sentence_id", i / kWordsPerGroup}, {"words", words}});
        all += text;
    }
    // The extra brace level around "transcripts" makes it an array holding one object; without it
    // the pairs would form a plain object.
    Json j = {{"file_url", "audio"},
              {"properties", {{"audio_format", "mp3"}, {"channels", {0}}}},
              {"transcripts", {{{"channel_id", 0}, {"text", all}, {"sentences", sentences}}}}};
    return j.dump();
}

// ---- chat completion ---------------------------------------------------------

void AiRoutes::Chat(const httplib::Request& req, httplib::Response& res)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!BearerOk(req, m_keys.chatKey)) {
        Answer(res, 401, {{"error", {{"code", "AuthenticationError"}, {"message", "the API key is invalid"}}}});
        return;
    }
    const Json body = ParseBody(req.body);
    std::string prompt;
    // Only the first part of the first message counts as the prompt. Content given as a plain
    // string leaves it empty and leads to the 400 below.
    if (body.is_object() && body.contains("messages") && body["messages"].is_array() && !body["messages"].empty() &&
        body["messages"][0].is_object()) {
        const Json& content = body["messages"][0].value("content", Json());
        if (content.is_array() && !content.empty())
            prompt = TextAt(content[0], {"text"});
    }
    if (req.method != "POST" || TextAt(body, {"model"}).empty() || prompt.empty()) {
        Answer(res, 400, {{"error", {{"code", "InvalidParameter"}, {"message", "invalid request"}}}});
        return;
    }
    // Stored only once the request is accepted, and before the id is built, so the first answer is
    // "chat-1".
    m_prompts.push_back(prompt);
    Json answer = {
        {"choices", {{{"finish_reason", "stop"}, {"index", 0},
                      {"message", {{"content", m_chatContent}, {"role", "assistant"}}}}}},
        {"created", 1767000000},
        {"id", "chat-" + std::to_string(m_prompts.size())},
        {"model", TextAt(body, {"model"})},
        {"object", "chat.completion"},
        {"usage", {{"completion_tokens", 10}, {"prompt_tokens", 10}, {"total_tokens", 20}}}};
    Answer(res, 200, answer);
}

// ---- the site's side ---------------------------------------------------------

bool Site::ServeAi(const httplib::Request& req, httplib::Response& res)
{
    return m_ai.Serve(req, res, Url(""));
}

}  // namespace olvar::site
