// Panel of a media file's technical properties: container format, streams,
// the top-level MP4 boxes and per stream codec, sizes, rates, side data,
// timing and the first extradata bytes. A worker of its own probes the file
// the engine facade opens next, or the path the owner names, while the
// panel is visible; "Waiting..." stands meanwhile.
#pragma once

#include "gui/core/CViewBase.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct FilePropRow
{
    std::string strLabel;
    std::string strValue;
};

class CViewPropFile : public CViewBase
{
public:
    explicit CViewPropFile(CViewInst* pInst);
    // Stops and joins the worker first.
    ~CViewPropFile() override;

    // The base creation, then the worker starts.
    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t SetVisible(int32_t nFlag) override;

    // BV_ERR_FAILED for the path probed last; otherwise it is probed next.
    virtual int32_t SetPath(const char* szPath);
    virtual void ProbeLoop();

    // The rows for a path (what the worker shows); empty when a local MP4
    // cannot be opened. pStop ends the work early.
    static bool Probe(const std::string& strPath, std::vector<FilePropRow>& lstRows,
                      const std::atomic<bool>* pStop);
    std::vector<FilePropRow> Rows();

    static constexpr const char* kThreadName = "bvInfo_parser";
    static constexpr int32_t kIdleMs = 10;
    static constexpr int32_t kValueOffset = 150;
    // The box text stops before it would pass this length.
    static constexpr size_t kBoxTextMax = 1025;

    std::string m_strPending;        // under m_mtxRows
    std::string m_strCurrent;        // under m_mtxRows
    int32_t m_nRowHeight = 20;
    std::mutex m_mtxRows;            // guards the rows and both paths
    std::condition_variable m_cvWake;
    std::thread m_thWorker;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bBusy{false};
    std::atomic<bool> m_bShown{true};  // the visible flag, for the worker
    std::vector<FilePropRow> m_lstRows;
};
