// Per-site request rules shared by the HTTP downloaders (Referer and
// User-Agent), and the cloud drive's base URLs. Every name, domain and home
// page is a setting; an empty setting switches its rule off.
#pragma once

#include <string>

constexpr const char* kUserAgentPlain = "brenvideo";
constexpr const char* kUserAgentChrome130 =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0.0.0 Safari/537.36";
constexpr const char* kUserAgentChrome122 =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/122.0.0.0 Safari/537.36";

// Tests the rules 1 to nLastRule in order; answers the number of the first
// match (its Referer in strReferer) or 0.
int MatchSiteRule(const std::string& strHost, const std::string& strUrl, int nLastRule, std::string& strReferer);
// The bare name of site 4 (the film database), or empty.
std::string SiteRuleName4();

// Cloud drive open API base URL (setting "cloud_api_base") and its WebDAV folder.
std::string CloudApiBase();
std::string CloudDavBase();
// True when strUrl lies under strBase: same scheme, host and port, and a path
// that continues at a '/', '?' or the end. Credentials go only to https bases.
bool UrlUnderBase(const std::string& strUrl, const std::string& strBase);
// CA bundle for TLS verification (setting "tls_ca_file"); empty: the system store.
std::string TlsCaFile();
