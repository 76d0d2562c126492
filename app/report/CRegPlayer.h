// The usage reporter: the client facts (system, graphics device, window) and
// the usage records sent to the web database: the login record at start, the
// "opened" record with the time spent and played-link records. It owns the
// notice client.
#pragma once

#include "foundation/BVDefine.h"

#include <cstdint>
#include <string>

class CPlayInfo;
class CViewInst;

// A link that was played, as ReportPlayedLink takes it.
struct BVPlayedLink
{
    std::string strName;
    std::string strLink;
    int32_t nOpen = 0;
    int32_t nPlay = 0;  // milliseconds played
};

class CRegPlayer : public IBVData
{
public:
    explicit CRegPlayer(CViewInst* pInst);
    // Drops its queued requests, then deletes the notice client.
    virtual ~CRegPlayer();

    // The answers of the report endpoints are not used.
    int32_t OnData(BVDownData* pData) override;

    virtual int32_t Start();
    virtual int32_t ReportOpen();
    virtual int32_t ReportPlayedLink(const BVPlayedLink& item);
    virtual int32_t CollectClientFacts();

    CPlayInfo* GetPlayInfo() const { return m_pPlayInfo; }
    // The endpoints: settings, else on the product server.
    std::string LogUrl() const;
    std::string LinkUrl() const;

    static constexpr const char* kLogUrlKey = "report_log_url";
    static constexpr const char* kLinkUrlKey = "report_link_url";
    // Plays shorter than this are not reported.
    static constexpr int32_t kMinPlayMs = 60000;

    CViewInst* m_pInst;
    std::string m_strOs;      // "Linux-" and the kernel release
    std::string m_strDevice;  // GL renderer, " Ver:" and six characters of the GL version
    std::string m_strScreen;  // "%d x %d - %.2f": main view size and UI scale
    int32_t m_nStartTime;
    // Read from the main view at Start (overridable by tests).
    std::string m_strAccount;
    bool m_bDeveloper = false;

protected:
    int32_t QueuePost(const std::string& strUrl, const std::string& strBody);
    std::string EngineVersion() const;

    CPlayInfo* m_pPlayInfo = nullptr;
};
