/*
 * Cuts a URL text into its six parts from left to right: user info first, then host and port, then
 * share and path. The parts are returned as written, without percent-decoding, and a missing one
 * stays empty.
 */
#include "media/net/BVSmbUrl.h"

#include <cstring>

std::vector<std::string> SplitUrl(const char* pText)
{
    std::vector<std::string> lstPart;
    if (pText == nullptr)
        return lstPart;
    const char* pScheme = strstr(pText, "://");
    if (pScheme == nullptr)
        return lstPart;
    std::string strRest(pScheme + 3);
    std::string strUser, strPass, strHost, strPort, strShare, strPath;

    // User info counts only inside the authority: an '@' in a file name is a file name.
    size_t nSlash = strRest.find('/', 1);
    // The last '@' before the first slash ends the user info, so a password may contain one:
    // "me:p@ss@nas/media" gives password "p@ss" and host "nas".
    size_t nAt = strRest.rfind('@', nSlash == std::string::npos ? std::string::npos : nSlash);
    if (nAt != std::string::npos && nAt > 0 && (nSlash == std::string::npos || nAt < nSlash)) {
        std::string strInfo = strRest.substr(0, nAt);
        // The first colon separates the two, so later colons belong to the password.
        size_t nColon = strInfo.find(':', 1);
        if (nColon != std::string::npos) {
            strUser = strInfo.substr(0, nColon);
            strPass = strInfo.substr(nColon + 1);
        } else {
            strUser = strInfo;
        }
        strRest = strRest.substr(nAt + 1);
    }

    // Searched again, because cutting off the user info has moved every position.
    nSlash = strRest.find('/', 1);
    std::string strHostPart = strRest.substr(0, nSlash);
    std::string strTail = nSlash == std::string::npos ? std::string() : strRest.substr(nSlash + 1);
    size_t nColon = strHostPart.find(':', 1);
    if (nColon != std::string::npos) {
        strHost = strHostPart.substr(0, nColon);
        strPort = strHostPart.substr(nColon + 1);
    } else {
        strHost = strHostPart;
    }

    // A tail "media/films/a.mkv" gives share "media" and path "films/a.mkv", without a leading
    // slash.
    size_t nShareEnd = strTail.find('/', 1);
    if (nShareEnd != std::string::npos) {
        strShare = strTail.substr(0, nShareEnd);
        strPath = strTail.substr(nShareEnd + 1);
    } else {
        strShare = strTail;
    }

    lstPart = {strUser, strPass, strHost, strPort, strShare, strPath};
    return lstPart;
}
