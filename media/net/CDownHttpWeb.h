// The general libcurl fetcher: as CDownHttpCurl, with credentials for URLs
// that carry them and for the cloud drive's WebDAV folder, and the WebDAV
// folder query PropFind.
#pragma once

#include "media/net/CDownHttpCurl.h"

class CDownHttpWeb : public CDownHttpCurl
{
public:
    CDownHttpWeb(CBaseInst* pInst, IBVData* pSink);
    ~CDownHttpWeb() override;

    int32_t Open(const char* pUrl, void* pIgnored, int64_t nStart, int64_t nEnd, uint32_t nFlags) override;
    size_t OnWrite(const uint8_t* pData, size_t nSize, size_t nCount) override;
    int32_t InitCurl() override;
    // Body of a PROPFIND request ("wdav://" is read as "https://"); empty on failure.
    virtual std::string PropFind(const char* pUrl, const char* pUser = nullptr, const char* pPass = nullptr);
};
