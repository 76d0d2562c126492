// A recording engine table and an application context for the DLNA tests.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/player/BVEngnOps.h"
#include "services/IDlnaHost.h"

// Fills a BVEngnOps whose entries record their calls; GetStatus answers nStatus.
class CFakeEngine
{
public:
    CFakeEngine()
    {
        m_ops.nVersion = BV_ENGINE_VERSION;
        m_ops.hPlayer = reinterpret_cast<CPlayerMain*>(this);
        m_ops.BVEngn_Play = [](CPlayerMain* h) { return Self(h)->Record("Play"); };
        m_ops.BVEngn_Pause = [](CPlayerMain* h) { return Self(h)->Record("Pause"); };
        m_ops.BVEngn_Stop = [](CPlayerMain* h) { return Self(h)->Record("Stop"); };
        m_ops.BVEngn_Seek = [](CPlayerMain* h, int64_t ms) { return Self(h)->Record("Seek " + std::to_string(ms)); };
        m_ops.BVEngn_GetStatus = [](CPlayerMain* h) { return Self(h)->m_nStatus; };
    }
    BVEngnOps* Ops() { return &m_ops; }
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        return m_calls;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_calls.clear();
    }
    int32_t m_nStatus = BV_STATUS_STOPPED;

private:
    static CFakeEngine* Self(CPlayerMain* h) { return reinterpret_cast<CFakeEngine*>(h); }
    int32_t Record(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_calls.push_back(call);
        return BV_OK;
    }
    BVEngnOps m_ops{};
    std::mutex m_mtx;
    std::vector<std::string> m_calls;
};

class CFakeHost : public IDlnaHost
{
public:
    void LockUi() override { m_mtxUi.lock(); }
    void UnlockUi() override { m_mtxUi.unlock(); }
    std::string GetText(const char* szKey) override { return std::string(szKey) == "bvtxt_olvarvideo" ? "Olvar" : ""; }
    BVEngnOps* GetEngine() override { return m_pEngine; }
    std::string GetCurrentUrl() override
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        return m_strCurrentUrl;
    }
    std::string GetDlnaFile() override { return m_strFile; }
    void SetDlnaFile(const std::string& s) override { m_strFile = s; }
    void SetDlnaLink(const std::string& s) override { m_strLink = s; }
    void SetDlnaTitle(const std::string& s) override { m_strTitle = s; }
    void OnDlnaEvent(int32_t nId, int32_t nA, int32_t nB, const std::string& strText) override
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_events.push_back(std::to_string(nId) + " " + std::to_string(nA) + " " + std::to_string(nB) + " " + strText);
    }
    CSsdpClient* GetSsdpClient() override { return m_pSsdp; }

    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        return m_events;
    }
    // The fields below are read and written under the UI mutex.
    std::string Link()
    {
        std::lock_guard<std::mutex> lock(m_mtxUi);
        return m_strLink;
    }
    std::string Title()
    {
        std::lock_guard<std::mutex> lock(m_mtxUi);
        return m_strTitle;
    }
    std::string File()
    {
        std::lock_guard<std::mutex> lock(m_mtxUi);
        return m_strFile;
    }
    void SetFile(const std::string& s)
    {
        std::lock_guard<std::mutex> lock(m_mtxUi);
        m_strFile = s;
    }
    void SetTitle(const std::string& s)
    {
        std::lock_guard<std::mutex> lock(m_mtxUi);
        m_strTitle = s;
    }
    void SetCurrentUrl(const std::string& s)
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_strCurrentUrl = s;
    }

    BVEngnOps* m_pEngine = nullptr;
    CSsdpClient* m_pSsdp = nullptr;

private:
    std::mutex m_mtxUi;
    std::mutex m_mtx;
    std::string m_strFile, m_strLink, m_strTitle, m_strCurrentUrl;
    std::vector<std::string> m_events;
};

// SOAP request body for one action with the given argument elements.
inline std::string SoapBody(const std::string& strAction, const std::string& strArgs = "",
                            const std::string& strType = "urn:schemas-upnp-org:service:AVTransport:1")
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
           "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\r\n<s:Body>\r\n<u:" +
           strAction + " xmlns:u=\"" + strType + "\">\r\n<InstanceID>0</InstanceID>\r\n" + strArgs + "</u:" +
           strAction + ">\r\n</s:Body>\r\n</s:Envelope>\r\n";
}
