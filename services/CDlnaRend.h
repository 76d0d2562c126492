// UPnP AV / DLNA media renderer: SSDP announcements, device and service
// descriptions, the offered file and the SOAP control routes over HTTP.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "services/CSsdpClient.h"
#include "services/DlnaText.h"
#include "services/IDlnaHost.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

class CHttpGate;

class CDlnaRend : public CSsdpCallback
{
public:
    // Bodies of control requests beyond this are refused (413).
    static constexpr size_t kMaxSoapBody = 1 << 20;
    // A Stop this soon after a new link is taken as part of the control point's switch-over.
    static constexpr int32_t kStopGuardMs = 2001;
    // At most one answer burst per this interval, however many searches arrive.
    static constexpr int32_t kSearchAnswerGapMs = 1000;

    // nPort and strAddr are for tests and a second instance; an empty address is GetLocalIp.
    explicit CDlnaRend(IDlnaHost* pHost, int nPort = kDlnaPort, const std::string& strAddr = std::string());
    ~CDlnaRend() override;

    CDlnaRend(const CDlnaRend&) = delete;
    CDlnaRend& operator=(const CDlnaRend&) = delete;

    int32_t OnSsdpMessage(const char* szMethod, const char* szFrom, int32_t nPort) override;
    virtual int32_t StartSsdp();
    virtual int32_t StopSsdp();
    virtual int32_t Start();
    virtual int32_t Stop();
    virtual int32_t Notify(const char* szAddr);
    virtual std::string MakeUuid();
    virtual std::string GetXmlValue(const std::string& strXml, const std::string& strName);
    virtual std::string GetActionName(const std::string& strBody);
    virtual std::string BuildResponse(const std::string& strType, const std::string& strAction);
    // A UPnP error answer (SOAP fault) with its code and description.
    std::string BuildFault(int nCode, const std::string& strText);
    virtual std::string XmlUnescape(const std::string& strText) { return DlnaXmlUnescape(strText); }
    virtual std::string XmlEscape(const std::string& strText) { return DlnaXmlEscape(strText); }
    virtual std::string LfToCrLf(const std::string& strText);
    // Parses the first range of a Range value against size n. False (start and
    // end untouched) when the value is absent or malformed; bSatisfiable tells
    // whether the range lies inside the file.
    virtual bool ParseRange(const std::string& strValue, int64_t nSize, int64_t& nStart, int64_t& nEnd,
                            bool* pSatisfiable = nullptr);

    // True while the HTTP server accepts connections.
    bool IsListening() const;
    int GetPort() const { return m_nPort; }
    const std::string& GetUdn() const { return m_strUdn; }
    const std::string& GetHostAddress() const { return m_strHostAddr; }
    std::string GetCurrentUri() const;
    const std::string& GetDescription() const { return m_strDescription; }
    std::string GetAnnouncement(int n) const;

protected:
    virtual int32_t onListenFunc();
    virtual int32_t SendNotify(const char* szAddr);
    virtual void BuildDocuments();
    virtual void BuildNotify();
    virtual void BuildDescription();
    virtual std::string BuildAVTransportScpd();
    virtual std::string BuildRenderingControlScpd();
    virtual std::string BuildConnectionManagerScpd();

private:
    void SetupRoutes(CHttpGate& svr);
    void ServeFile(const httplib::Request& req, httplib::Response& res);
    void HandleAction(const std::string& strBody, httplib::Response& res, const char* szType,
                      const char* szLogText, bool bTransport);
    // False when the action is refused (answered with a SOAP fault).
    bool DoTransportAction(const std::string& strAction, const std::string& strBody);
    bool SetTransportUri(const std::string& strBody);
    std::string TransportState();
    BVEngnOps* Engine();

    IDlnaHost* m_pHost;
    std::atomic<CSsdpClient*> m_pSsdp{nullptr};  // owned; its receive thread reads it
    std::string m_strUdn;
    std::string m_strLocalIp;
    std::string m_strHostAddr;
    int m_nPort;
    int32_t m_nUriSetTime = 0;
    bool m_bUriSet = false;
    bool m_bStoppedByCp = false;
    std::string m_strDespFile;
    std::string m_strCurrentUri;
    mutable std::mutex m_mtxState;  // current URI, set time and the flag
    std::string m_strNotifyHead;
    std::string m_strNotify[6];
    mutable std::mutex m_mtxNotify;  // the SSDP side may announce while Start rebuilds them
    std::string m_strDescription;
    std::string m_strAVTransportScpd;
    std::string m_strRenderingControlScpd;
    std::string m_strConnectionManagerScpd;
    std::unique_ptr<CHttpGate> m_pServer;
    std::thread m_thrListen;
    bool m_bBound = false;
    std::string m_strLastSsdpMethod;
    std::atomic<int32_t> m_nLastSsdpPort{0};
    int32_t m_nLastAnswer = 0;
    bool m_bAnswered = false;
};
