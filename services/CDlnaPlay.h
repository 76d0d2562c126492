// A small UPnP AV control point: finds renderers over SSDP and sends them
// AVTransport actions as SOAP requests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "services/DlnaText.h"
#include "services/IDlnaHost.h"

class CSsdpClient;

class CDlnaPlay
{
public:
    // nFilePort and strAddr name where this machine's renderer serves the offered
    // file (tests, a second instance); an empty address is GetLocalIp.
    explicit CDlnaPlay(IDlnaHost* pHost, int nFilePort = kDlnaPort, const std::string& strAddr = std::string());
    ~CDlnaPlay();

    CDlnaPlay(const CDlnaPlay&) = delete;
    CDlnaPlay& operator=(const CDlnaPlay&) = delete;

    int32_t Init();
    int32_t Uninit();
    int32_t Search();
    int32_t SearchAt(const std::string& strAddr);
    // szLink: a link beginning "http", or a local file offered through this machine's renderer.
    int32_t SetUri(const std::string& strControlUrl, const std::string& strLink, const char* szTitle);
    int32_t Play(const std::string& strControlUrl);
    int32_t Seek(const std::string& strControlUrl, int64_t nPosMs);
    int32_t Stop(const std::string& strControlUrl);
    std::string Action(const std::string& strControlUrl, const std::string& strAction, const char* szArg);
    // Appends the description locations of renderers on other machines.
    int32_t ListRenderers(std::vector<std::string>& list);
    std::string XmlEscape(const std::string& strText) { return DlnaXmlEscape(strText); }
    int32_t SendAction(const std::string& strControlUrl, const std::string& strAction, const std::string& strBody,
                       std::string* pAnswer);
    std::string BuildActionBody(const std::string& strAction, const char* szArg);
    std::string BuildDidl(const std::string& strTitle, const std::string& strLink);

    const std::string& GetLastAnswer() const { return m_strLastAnswer; }
    CSsdpClient* GetClient() const { return m_pClient; }

private:
    int32_t Send(const std::string& strControlUrl, const std::string& strAction, const char* szArg);

    IDlnaHost* m_pHost;
    std::string m_strLocalIp;
    int m_nFilePort;
    CSsdpClient* m_pClient = nullptr;
    bool m_bOwnClient = false;
    std::string m_strTitle;
    std::string m_strLastAnswer;
};
