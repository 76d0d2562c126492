// The notice client: fetches the server's notice file, which may carry a
// notice for the users (targeted by account, engine version and platform)
// and an offer of a newer engine package for this platform (targeted by
// account, optionally forced: then downloaded at once, never run).
#pragma once

#include "foundation/BVDefine.h"
#include "foundation/CDornJson.h"

#include <cstdint>
#include <string>

class CViewInst;

class CPlayInfo : public IBVData
{
public:
    // strAccount: the status file's account name, fixed for the run.
    CPlayInfo(CViewInst* pInst, const std::string& strAccount);
    // Its queued tasks are dropped first.
    virtual ~CPlayInfo();

    // A finished download (a manager worker): the notice file or a package.
    int32_t OnData(BVDownData* pData) override;

    virtual int32_t Fetch();
    virtual bool UpdatePending();
    virtual bool IsTargetUser();
    // BV_ERR_FAILED when the text is not JSON; the document is not kept.
    virtual int32_t ParseText(const char* szText, int32_t nLen);
    virtual int32_t Reserved17() { return 0; }
    // Queues the URL into memory, written to the target when it arrives.
    // BV_ERR_BADARG for a URL that is not https (or http on loopback, as the message box rules).
    virtual int32_t Download(const char* szPath, const char* szUrl);

    // The main view's turn, under the UI mutex (bFree: no overlay is open):
    // true when a notice or an offer took the tick, with the message to show
    // in *pszShow (null: none now) and the main view's notice fields set for it.
    bool TickMessage(bool bFree, const char** pszShow);

    // The notice file's address: the setting, else the product server's root.
    std::string NoticeUrl() const;

    static constexpr const char* kNoticeFile = "olvarmainzell.json";
    static constexpr const char* kPackageFile = "olvar.zip";
    static constexpr const char* kNoticeUrlKey = "notice_url";

    CViewInst* m_pInst;
    std::string m_strAccount;
    // The engine's version word; the notice and offer rules compare with it.
    uint32_t m_nEngineVersion;
    // The platform key of the offer and the notice's platform list ("os_name").
    std::string m_strPlatform;

    // The members below are written under the context's UI mutex (OnData) and
    // read and changed by the main view's tick under it.
    CDornJson m_jsnNotice;
    std::string m_strNotice;
    std::string m_strZipUrl;
    std::string m_strUpdateUsers;
    std::string m_strIgnoreUsers;
    bool m_bForced = false;
    bool m_bOffered = false;
    int32_t m_nShowTime = 0;

protected:
    void ReadNotice(CJsonNode* pNode);
    // Answers whether the forced package is to be fetched now.
    bool ReadOffer(CJsonNode* pNode);
    void WritePackage(const std::string& strPath, const std::string& strBody, int32_t nCode);
};
