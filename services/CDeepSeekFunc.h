// Speech-transcription client: sends an audio file's URL to the big-model
// speech service or to the file-transcription service, polls the task and
// turns the recognised words into a word-timing document (a root array
// "words" of {text, beg, end}, times in ms), the form of a score's lyric file.
#pragma once

#include "services/CAIOlvarFunc.h"

class CDeepSeekFunc : public CAIOlvarFunc
{
public:
    explicit CDeepSeekFunc(const BVAIOwner* pOwner);
    ~CDeepSeekFunc() override;

    // Does nothing.
    virtual int32_t Reserved();
    // Always "": the answer is left in lastResult and the word-timing document
    // in the word-timing folder (setting "ai_words_folder"), named by the
    // audio URL's last path element and ".json".
    virtual std::string TranscribeBigModel(const char* szAudioUrl);
    // The word-timing document (with "offset" 200 and "debug" 1) as JSON
    // text; "" when anything fails or the task does not end in time.
    virtual std::string TranscribeFileTrans(const char* szAudioUrl);

    // The word-timing file of an audio URL in strFolder: "" when its last
    // path element gives no usable name.
    static std::string WordsFilePath(const std::string& strFolder, const std::string& strAudioUrl);

    std::string lastResult;  // the last answer body

protected:
    // The persistent client for the current base URL, made anew when the base
    // URL is another service's, so no key is sent to another host.
    httplib::Client* Client();

    std::unique_ptr<httplib::Client> m_pDsClient;
    std::string m_strDsClientBase;
    std::string m_strDsBaseUrl;
};
