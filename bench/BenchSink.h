// A download receiver that only counts the bytes: the benches measure the
// downloaders, not what is done with the data.
#pragma once

#include "foundation/BVDefine.h"
#include "media/net/BVDownData.h"

class NullSink : public IBVData
{
public:
    int32_t OnData(BVDownData* p) override
    {
        if (p != nullptr && p->nSize > 0)
            m_nBytes += p->nSize;
        return BV_OK;
    }
    int64_t m_nBytes = 0;
};
