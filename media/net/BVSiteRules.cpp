/*
 * Looks up per-site and cloud drive settings for the downloaders, and tests URLs against them.
 * Nothing is cached: the lookups go to GetSetting each time, and an empty value counts as not
 * configured.
 */
#include "media/net/BVSiteRules.h"

#include "foundation/BVSettings.h"

int MatchSiteRule(const std::string& strHost, const std::string& strUrl, int nLastRule, std::string& strReferer)
{
    struct Rule {
        const char* szKey;      // what identifies the site
        const char* szHomeKey;  // its Referer
        bool bWholeUrl;         // test the whole URL instead of the host part
    };
    static const Rule kRules[] = {
        {"site1_name", "site1_home", false},
        {"site2_domain", "site2_home", false},
        {"site3_marker", "site3_home", true},
    };
    // The table index is one below the rule number, so nLastRule 2 tests rules 1 and 2 only.
    for (int i = 0; i < 3 && i < nLastRule; ++i) {
        std::string strKey = GetSetting(kRules[i].szKey, "");
        // An empty key must be skipped, because find("") succeeds in any text and the rule would
        // match every site.
        if (strKey.empty())
            continue;
        const std::string& strIn = kRules[i].bWholeUrl ? strUrl : strHost;
        if (strIn.find(strKey) != std::string::npos) {
            strReferer = GetSetting(kRules[i].szHomeKey, "");
            return i + 1;
        }
    }
    if (nLastRule >= 4) {
        std::string strName = SiteRuleName4();
        if (!strName.empty() && strHost.find(strName + ".") != std::string::npos) {
            strReferer = strHost;
            return 4;
        }
    }
    return 0;
}

std::string SiteRuleName4()
{
    return GetSetting("site4_name", "");
}

std::string CloudApiBase()
{
    std::string strBase = GetSetting("cloud_api_base", "");
    // Trailing slashes go, so that appending "/dav" gives one slash.
    while (!strBase.empty() && strBase.back() == '/')
        strBase.pop_back();
    return strBase;
}

std::string CloudDavBase()
{
    std::string strBase = CloudApiBase();
    return strBase.empty() ? strBase : strBase + "/dav";
}

bool UrlUnderBase(const std::string& strUrl, const std::string& strBase)
{
    if (strBase.empty() || strUrl.size() < strBase.size() || strUrl.compare(0, strBase.size(), strBase) != 0)
        return false;
    if (strUrl.size() == strBase.size())
        return true;
    char c = strUrl[strBase.size()];
    return c == '/' || c == '?';
}

std::string TlsCaFile()
{
    return GetSetting("tls_ca_file", "");
}
