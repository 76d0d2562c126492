// What the DLNA renderer and controller use of the application context. The
// application registers its context through this interface, so the services
// library needs nothing above the engine.
#pragma once

#include <cstdint>
#include <string>

struct BVEngnOps;
class CSsdpClient;

// Event id handed to the host when a control point has set a new link.
constexpr int32_t kDlnaEventNewLink = 8;

class IDlnaHost
{
public:
    // The UI mutex; it guards the DLNA fields below.
    virtual void LockUi() = 0;
    virtual void UnlockUi() = 0;
    // A text of the drawing layer's text table.
    virtual std::string GetText(const char* szKey) = 0;
    // The engine's function table, or null.
    virtual BVEngnOps* GetEngine() = 0;
    // The URL of the media the engine was last asked to open.
    virtual std::string GetCurrentUrl() = 0;
    // The local file offered to renderers.
    virtual std::string GetDlnaFile() = 0;
    virtual void SetDlnaFile(const std::string& strPath) = 0;
    // Link and title a control point has set.
    virtual void SetDlnaLink(const std::string& strLink) = 0;
    virtual void SetDlnaTitle(const std::string& strTitle) = 0;
    // The host's event hook; called without the UI mutex held.
    virtual void OnDlnaEvent(int32_t nId, int32_t nA, int32_t nB, const std::string& strText) = 0;
    // The SSDP client shared by the application's components, or null.
    virtual CSsdpClient* GetSsdpClient() = 0;

protected:
    ~IDlnaHost() = default;
};

// Holds the host's UI mutex for one scope.
class CDlnaHostLock
{
public:
    explicit CDlnaHostLock(IDlnaHost* pHost) : m_pHost(pHost) { m_pHost->LockUi(); }
    ~CDlnaHostLock() { m_pHost->UnlockUi(); }
    CDlnaHostLock(const CDlnaHostLock&) = delete;
    CDlnaHostLock& operator=(const CDlnaHostLock&) = delete;

private:
    IDlnaHost* m_pHost;
};
