// Overlay for entering a media link: an edit box, a history of earlier links
// kept in a JSON file of the data folder, and buttons to open, add, delete
// and select links. It also carries a batch worker that downloads a job list
// of HLS links, one after the other.
#pragma once

#include "gui/widgets/CViewOver.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CViewListItem;
class CViewText;

class CViewLink : public CViewOver
{
public:
    explicit CViewLink(CViewInst* pInst);
    // Stops the worker and waits for it.
    ~CViewLink() override;

    int32_t ReadProperties(CViewProp* pParent, CJsonNode* pNode) override;
    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override;

    virtual int32_t AddLink();
    virtual int32_t DeleteSelected();
    virtual int32_t OpenLink();
    virtual int32_t StartBatch();
    virtual int32_t LoadHistory();
    virtual int32_t SaveHistory();
    virtual int32_t Reserved86() { return 0; }
    virtual int32_t BatchWorker();

    // The row name of a link: after the last '/' (else '\') up to the last '?'.
    static std::string LinkName(const std::string& strLink);
    // Batch job files and the folder the jobs land in (settings, under <documents>/temp/).
    static std::string BatchListPath();
    static std::string BatchJsonPath();
    static std::string BatchFolder();

    std::string m_strHistFile;
    CViewText* m_pEdit = nullptr;        // "viewEditLink", not owned
    CViewListItem* m_pList = nullptr;    // rows of "viewListHist", not owned
    uint8_t m_bHistBad = 0;              // the history did not parse: never overwritten
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bWorking{false};

    struct Job
    {
        std::string strTitle, strLink, strFolder;
    };
    // The jobs the worker reads; empty when neither job file gives any.
    static int32_t ReadJobs(std::vector<Job>& lstJobs);

protected:
    std::string GetStatus();
    // What the edit box shows while the worker runs: the status, then the log's newest line.
    std::string StatusLine();
    void SetStatus(const std::string& strText);

    std::mutex m_mtStatus;               // guards the status text
    std::string m_strStatus;
    std::string m_strProgress;           // the newest progress line of a job
    std::unique_ptr<std::thread> m_pWorker;
};

CViewBase* BVCreateViewLink(CViewInst* pInst);
// Lets a "viewLink" node of the view resource make this overlay.
void BVRegisterViewLink();
