// The account page's sales report for resellers: the orders of score
// products the user has a share in, with income, paid-out and open sums.
#pragma once

#include "gui/widgets/CViewOver.h"

#include <cstdint>

class CViewDavaSaleComp : public CViewOver
{
public:
    explicit CViewDavaSaleComp(CViewInst* pInst);

    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t onTick(int32_t nA, int64_t nB) override;
    int32_t onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override;

    virtual int32_t BuildReport();

    // The user record's "userType" that marks a reseller.
    static constexpr const char* kResellerType = "sale";
    // The list text stays below this many bytes, cut at a whole line.
    static constexpr size_t kTextLimit = 16000;

    int32_t m_nReportState = -1;  // -1 not computed, 0 plain user, 1 reseller
};
