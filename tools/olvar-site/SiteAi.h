// The AI-service routes of the local site: the big-model speech service
// (submit, query with its status header), the file-transcription service
// (submit, task status, transcript file) and the chat completion. What they
// answer is scripted from tests:
//
//   site.Ai().SetBigModelStatuses({"20000001", "20000001", "20000000"});
//   site.Ai().SetWords({{"hello", 100, 400}, {"world", 450, 900}});
//   site.Ai().SetChatContent("{\"a\": \"x\"}");
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace olvar::site {

struct AiWord
{
    std::string text;
    int64_t beg = 0;  // ms
    int64_t end = 0;
};

// Keys the routes accept; an empty key accepts any value (but not none).
struct AiKeys
{
    std::string appKey, accessKey;  // big-model service
    std::string fileKey;            // file-transcription service (Bearer)
    std::string chatKey;            // chat completion (Bearer)
};

class AiRoutes
{
public:
    AiRoutes();

    void SetKeys(const AiKeys& keys);
    // Status codes the big-model query answers in turn for each task submitted
    // afterwards; the last one repeats. Default: {"20000000"}.
    void SetBigModelStatuses(const std::vector<std::string>& statuses);
    // "PENDING", "RUNNING", "SUCCEEDED", "FAILED" answered in turn by the task
    // status route, the last one repeating. Default: {"RUNNING", "SUCCEEDED"}.
    void SetFileTransStatuses(const std::vector<std::string>& statuses);
    // The words of every transcript. Default: three words.
    void SetWords(const std::vector<AiWord>& words);
    // Raw bodies in place of the generated ones (empty: generated): the
    // big-model result, the transcript file.
    void SetBigModelResult(const std::string& body);
    void SetTranscript(const std::string& body);
    // The transcript URL a finished task names (empty: the site's own).
    void SetTranscriptionUrl(const std::string& url);
    // The message content of every chat answer.
    void SetChatContent(const std::string& content);
    // Back to the defaults; the task counters start again.
    void Reset();

    // The prompts the chat route received, in order.
    std::vector<std::string> Prompts() const;

    // Answers an AI route and returns true; false (res untouched) for any other path.
    // base: the site's own "scheme://host:port".
    bool Serve(const httplib::Request& req, httplib::Response& res, const std::string& base);

private:
    struct Task
    {
        std::string id;  // request id (big model) or task id (file transcription)
        std::string logId;
        std::vector<std::string> statuses;
        size_t next = 0;
    };

    void Submit(const httplib::Request& req, httplib::Response& res);
    void Query(const httplib::Request& req, httplib::Response& res);
    void FileSubmit(const httplib::Request& req, httplib::Response& res);
    void FileTask(const httplib::Request& req, httplib::Response& res, const std::string& base);
    void Transcript(const httplib::Request& req, httplib::Response& res);
    void Chat(const httplib::Request& req, httplib::Response& res);
    bool BearerOk(const httplib::Request& req, const std::string& key) const;
    std::string BigModelResult() const;
    std::string TranscriptBody() const;
    static std::string NextStatus(Task& task);

    mutable std::mutex m_mutex;  // guards everything below
    AiKeys m_keys;
    std::vector<std::string> m_bigStatuses;
    std::vector<std::string> m_fileStatuses;
    std::vector<AiWord> m_words;
    std::string m_bigResult;
    std::string m_transcript;
    std::string m_transcriptUrl;
    std::string m_chatContent;
    std::vector<Task> m_bigTasks;
    std::vector<Task> m_fileTasks;
    std::vector<std::string> m_prompts;
};

}  // namespace olvar::site
