// Common base of the clients of the outside AI services (speech transcription,
// chat completion): the owner's debug flag and folder, the service base URL,
// the last answer and the items read from it. Requests are synchronous on
// the caller's thread; an object is used from one thread at a time.
#pragma once

#include "foundation/CBaseObject.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CDornJson;
class CJsonItem;
class CJsonNode;
namespace httplib {
class Client;
}

// What a client reads of the application context that owns it.
struct BVAIOwner
{
    bool bDebug = false;       // debug copies of requests and answers are written only while set
    std::string strDocFolder;  // the documents folder, ending in '/'; empty: the application folder
};

class CAIOlvarFunc : public CBaseObject
{
public:
    // pOwner may be null (no debug files); it must outlive the object.
    explicit CAIOlvarFunc(const BVAIOwner* pOwner);
    ~CAIOlvarFunc() override;

    // BV_ERR_NOTHANDLED in the base.
    virtual int32_t SendPrompt(const char* szPrompt);

    // Longest time in ms a polling loop may run (setting "ai_poll_limit_ms").
    static int64_t PollLimitMs();
    // A service base URL split into "scheme://host[:port]" and a path prefix
    // without a trailing '/'; false when it is not http(s).
    static bool SplitBaseUrl(const std::string& strBase, std::string& strHost, std::string& strPrefix);
    // A client for the host of a base URL: connection time-out 3 s, keep-alive
    // off, TLS verification on. Null when the URL is not http(s).
    static std::unique_ptr<httplib::Client> MakeClient(const std::string& strBase);
    // Appends one {text, beg, end} object to the array words for every word
    // object found in a "words" array below any node named szGroup.
    static void CollectWords(CJsonNode* pRoot, const char* szGroup, const char* szBeg, const char* szEnd,
                             CDornJson& doc, CJsonNode* pWords);

    // The plain text of a parsed member ("" for null).
    static std::string PlainValue(const CJsonItem* pItem);
    // The document as compact JSON text.
    static std::string Serialized(CDornJson& doc);

    std::string lastAnswer;                // the last answer body
    bool answered = false;                 // the last request has ended (also when it failed)
    std::vector<std::string> answerItems;  // texts read from the last answer

protected:
    // A copy in temp/ of the owner's documents folder, only under its debug
    // flag; a failed write is ignored.
    void WriteDebugFile(const char* szName, const std::string& strData) const;
    std::string DocFolder() const;

    const BVAIOwner* m_pOwner;
    std::unique_ptr<httplib::Client> m_pClient;  // persistent, made on first use
    std::string m_strBaseUrl;
};
