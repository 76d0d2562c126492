// The login page: the QR login through the messaging platform (the code's
// picture, a poll thread "bvWxLogin" waiting for the scan, the user taken on
// at the next tick), the terms check box and texts, and the entry points of
// other platforms' logins for a host.
#pragma once

#include "catalogue/CViewDavaBase.h"
#include "catalogue/CWxUserFunc.h"
#include "foundation/CDornJson.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class CDownHttpWeb;

// Host callback codes.
#define BV_HOST_WXAPP 16
#define BV_HOST_APPLE 32
#define BV_HOST_HUAWEI 48
#define BV_HOST_TERMSCLOSED 80

typedef int32_t (*BVLoginHostFunc)(void* pUser, int32_t nCode, int32_t nA, int64_t nB, void* pPtr);

class CViewDavaLogin : public CViewDavaBase
{
public:
    explicit CViewDavaLogin(CViewInst* pInst);
    // Ends a running poll at once (its download is stopped) and joins it.
    ~CViewDavaLogin() override;

    int32_t Layout() override;
    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t onTick(int32_t nA, int64_t nB) override;
    int32_t SetVisible(int32_t nFlag) override;
    int32_t onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override;
    int32_t LoadState(CDornJson* pDoc, CJsonNode* pNode) override;
    int32_t SaveState(CDornJson* pDoc, CJsonNode* pNode) override;

    virtual int32_t LoginWithCode(const char* szCode);
    // BV_ERR_STATE (and a log line) unless the platform confirmed this id in this run.
    virtual int32_t LoginWithAccount(const char* szId);
    virtual int32_t ShowTermsText(bool bFirst);
    virtual int32_t MakeQrTexture();
    virtual int32_t CheckAgreed();
    virtual void PollProc();

    // A host's callback; none is registered in this program.
    void SetHostCallback(BVLoginHostFunc fn, void* pUser);
    // The width and height of a JPEG from its frame header; false when there is none.
    static bool JpegSize(const std::string& strJpeg, int32_t* pWidth, int32_t* pHeight);
    // Whether a poll thread is running or has ended without being joined.
    bool PollRunning() const { return m_thPoll.joinable(); }

    static constexpr const char* kTag = "viewLogin";
    static constexpr const char* kPageKey = "viewDavaLogin";
    static constexpr const char* kOwnResource = "home/bvResDavaLogin_v5.json";
    static constexpr const char* kFailView = "viewTextCodeFail";
    static constexpr int32_t kPollPauseMs = 500;
    static constexpr int32_t kHintMs = 10000;
    static constexpr int32_t kRestoreMs = 120000;
    // Pauses before the QR code is fetched again after a failure.
    static constexpr int32_t kRetryMs[] = {2000, 5000, 10000};

    // The QR login's state; the UI thread's unless marked.
    CViewBase* m_pQrBox = nullptr;
    std::string m_strUuid;        // written by the UI thread only while no poll thread runs
    std::string m_strQrPicture;
    uint32_t m_nQrTexture = 0;
    int32_t m_nQrWidth = 0, m_nQrHeight = 0;
    int32_t m_nQrShownAt = 0;
    bool m_bQrShown = false;
    bool m_bAgreed = false;
    bool m_bTermsFromOutside = false;
    int32_t m_nHintShownAt = 0;
    int32_t m_nQrFailures = 0;    // fetches in a row that gave no usable picture
    int32_t m_nQrRetryAt = 0;     // tick before which no fetch is made (with failures)
    int32_t m_nPlatformKind = 1;  // 1 desktop, 2 mobile

protected:
    enum class PollEnd
    {
        None,
        Failed,  // expired, cancelled or unknown: a fresh code follows
        Code,    // the platform gave a login code
    };

    // Posts the "wx_login" usage record of a button.
    void PostUsage(const char* szName);
    void CallHost(int32_t nCode);
    void ShowChild(const char* szName, bool bShow);
    // A login that succeeded: the user, the status file, home.
    void FinishLogin(const BVWxUser* pUser);
    void PressHome();
    void DropTexture();
    void FetchFailed();
    // The pause of the poll thread; false when the page is going.
    bool PollPause(int32_t nMs);

    CDornJson m_jsnOwn;
    std::unique_ptr<CWxUserFunc> m_pWx;
    BVLoginHostFunc m_fnHost = nullptr;
    void* m_pHostUser = nullptr;
    std::string m_strVerifiedId;  // the union id the platform confirmed last

    std::atomic<bool> m_bStopping{false};
    // Guards what the poll thread hands over: the result, the user, the uuid's clearing.
    std::mutex m_mtxPoll;
    std::condition_variable m_cvStop;
    std::string m_strPollResult;
    PollEnd m_nPollEnd = PollEnd::None;
    bool m_bUserReady = false;
    BVWxUser m_userPending;
    std::string m_strPollUuid;  // the poll thread's copy
    std::thread m_thPoll;
    std::mutex m_mtxDown;  // guards m_pPollDown between the poll thread and the destructor
    std::unique_ptr<CDownHttpWeb> m_pPollDown;
};

// The creator the main view registers under "viewDavaLogin".
CViewBase* BVCreateDavaLogin(CViewInst* pInst);
