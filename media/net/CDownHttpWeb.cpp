/*
 * Adds credentials to the libcurl fetch of the base class, and a WebDAV folder query. InitCurl
 * takes them from the URL, from the defaults that PropFind stores or, for the cloud playlist, from
 * its query or the settings; other URLs go to the base version. PropFind fills the URL members
 * itself before it calls InitCurl, which may rewrite m_strUrl.
 */
#include "media/net/CDownHttpWeb.h"

#include "foundation/BVLog.h"
#include "foundation/BVSettings.h"
#include "foundation/CBaseInst.h"
#include "media/net/BVSiteRules.h"

#include <curl/curl.h>

#include <cstring>

namespace {

constexpr long kNoInstTimeoutS = 10;
constexpr size_t kQueryUserLen = 6;  // a playlist query holds the user name, then the password

}  // namespace

CDownHttpWeb::CDownHttpWeb(CBaseInst* pInst, IBVData* pSink) : CDownHttpCurl(pInst, pSink)
{
    SetName("CDownHttpWeb");
}

CDownHttpWeb::~CDownHttpWeb() {}

int32_t CDownHttpWeb::Open(const char* pUrl, void* pIgnored, int64_t nStart, int64_t nEnd, uint32_t nFlags)
{
    return CDownHttpCurl::Open(pUrl, pIgnored, nStart, nEnd, nFlags);
}

size_t CDownHttpWeb::OnWrite(const uint8_t* pData, size_t nSize, size_t nCount)
{
    return CDownHttpCurl::OnWrite(pData, nSize, nCount);
}

int32_t CDownHttpWeb::InitCurl()
{
    std::string strDav = CloudDavBase();
    std::string strPlain, strUser, strPass;
    bool bUrlCreds = SplitUrl(m_strUrl.c_str(), strPlain, strUser, strPass) == BV_OK;
    if (!bUrlCreds && !UrlUnderBase(m_strUrl, strDav))
        return CDownHttpCurl::InitCurl();

    if (bUrlCreds) {
        // LAN WebDAV often has no TLS: plain http stays plain, with a warning.
        if (m_strUrl.compare(0, 7, "http://") == 0) {
            strPlain.replace(0, 8, "http://");
            BVLOGW("Credentials are sent without TLS to %s", HostPart(strPlain).c_str());
        }
        // From here on the URL no longer contains the user name and password.
        m_strUrl = strPlain;
    } else {
        strUser = m_strDefUser;
        strPass = m_strDefPass;
    }

    if (!NewHandle())
        return BV_ERR_FAILED;
    curl_easy_setopt(m_pCurl, CURLOPT_CUSTOMREQUEST, m_strMethod.c_str());
    curl_easy_setopt(m_pCurl, CURLOPT_HTTP_VERSION, (long)CURL_HTTP_VERSION_1_1);

    size_t nQuery = m_strUrl.find('?');
    std::string strBare = m_strUrl.substr(0, nQuery);
    // The query is left out of the comparison, because it may hold the credentials.
    bool bPlaylist = !strDav.empty() && strBare == strDav + "/index.m3u8";
    if (bPlaylist && !bUrlCreds) {
        if (nQuery == std::string::npos || nQuery == 0) {
            strUser = GetSetting("cloud_dav_user", "");
            strPass = GetSetting("cloud_dav_password", "");
        } else {
            std::string strQuery = m_strUrl.substr(nQuery + 1);
            // A query of "abcdefxyz" gives the user "abcdef" and the password "xyz"; one of six
            // characters or fewer gives an empty password. The query is then dropped from the URL.
            strUser = strQuery.substr(0, kQueryUserLen);
            strPass = strQuery.size() > kQueryUserLen ? strQuery.substr(kQueryUserLen) : std::string();
            m_strUrl = strBare;
        }
    }
    // Configured credentials go only over TLS; URL credentials as the URL says.
    if (bUrlCreds || m_strUrl.compare(0, 8, "https://") == 0) {
        curl_easy_setopt(m_pCurl, CURLOPT_USERNAME, strUser.c_str());
        curl_easy_setopt(m_pCurl, CURLOPT_PASSWORD, strPass.c_str());
    }
    if (m_pBaseInst == nullptr)
        curl_easy_setopt(m_pCurl, CURLOPT_TIMEOUT, kNoInstTimeoutS);
    return BV_OK;
}

std::string CDownHttpWeb::PropFind(const char* pUrl, const char* pUser, const char* pPass)
{
    m_strBody.clear();
    if (pUrl == nullptr || pUrl[0] == 0)
        return std::string();
    std::string strUrl = pUrl;
    if (strUrl.compare(0, 7, "wdav://") == 0)
        strUrl = "https://" + strUrl.substr(7);
    // Both must be given to replace the defaults; otherwise those of an earlier call remain.
    if (pUser != nullptr && pPass != nullptr) {
        m_strDefUser = pUser;
        m_strDefPass = pPass;
    }
    m_strMethod = "PROPFIND";
    EscapeUrl(strUrl.c_str(), m_strUrl);
    m_strEscaped = m_strUrl;
    m_strHost = HostPart(m_strUrl);

    InitCurl();
    if (m_pCurl == nullptr)
        return std::string();
    curl_easy_setopt(m_pCurl, CURLOPT_CUSTOMREQUEST, "PROPFIND");
    // Set after InitCurl, so that the request uses the URL without credentials or playlist query.
    curl_easy_setopt(m_pCurl, CURLOPT_URL, m_strUrl.c_str());
    curl_easy_setopt(m_pCurl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(m_pCurl, CURLOPT_USERAGENT, kUserAgentPlain);
    // A folder listing: the folder and its entries. Servers may refuse the
    // default depth (infinity), as RFC 4918 allows.
    curl_slist* pHeads = curl_slist_append(nullptr, "Depth: 1");
    curl_easy_setopt(m_pCurl, CURLOPT_HTTPHEADER, pHeads);
    std::string strBody = PerformBody();
    // libcurl keeps only a pointer to the header list, so the list must outlive the transfer and
    // is detached before it is freed.
    curl_easy_setopt(m_pCurl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(pHeads);
    CleanCurl();
    m_strPrevHost.clear();
    return strBody;
}
