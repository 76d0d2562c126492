/*
 * Talks to the messaging platform and to the program's own database for a login. GetQrCode yields
 * a picture and the uuid to poll; FetchUser trades the resulting code for a token, the token for a
 * user, and records that user in the database. FetchUser works from facts copied beforehand under
 * a mutex, so it can run on a thread other than the UI's. TakeFacts or SetFacts must therefore
 * come first, and ApplyUser, which writes to the instance, is a separate step.
 */
#include "catalogue/CWxUserFunc.h"

#include "catalogue/BVJsonText.h"
#include "catalogue/BVLoginHost.h"
#include "catalogue/CDavaDataRec.h"
#include "catalogue/CDavaQuery.h"
#include "foundation/BVSettings.h"
#include "foundation/BVSqlText.h"
#include "foundation/BVUtilText.h"
#include "foundation/CDornJson.h"
#include "gui/core/CViewInst.h"
#include "media/net/CDownHttpLib.h"

#include <random>
#include <regex>

namespace {

// Strips trailing slashes, since the callers append paths that begin with one. A missing setting
// gives an empty text, and callers test the result with IsHttpUrl before using it.
std::string Base(const char* szKey)
{
    std::string s = GetSetting(szKey, "");
    while (!s.empty() && s.back() == '/')
        s.pop_back();
    return s;
}

// The OAuth state: a version 4 UUID with every nibble from the system's random source.
std::string MakeState()
{
    // Gives 32 hex digits and 4 dashes, 36 characters in all. Digit 12 is the version, fixed to 4.
    // Digit 16 carries the variant in its top bits: a random 15 becomes 8 | 3 = 11, written "b",
    // so it is one of 8, 9, a and b.
    static const char kHex[] = "0123456789abcdef";
    std::random_device rd;
    std::string s;
    for (int i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20)
            s += '-';
        unsigned v = rd() & 15u;
        if (i == 12)
            v = 4;
        else if (i == 16)
            v = 8 | (v & 3u);
        s += kHex[v];
    }
    return s;
}

// A JSON document from an answer; null when it is not whole JSON.
CJsonNode* ParseAnswer(CDornJson& jsn, const std::string& strAnswer)
{
    // Checked before parsing so that a cut-off answer is refused rather than read in part. An
    // array is refused too, because the callers look up values by name.
    if (!IsWholeJson(strAnswer.data(), strAnswer.size()))
        return nullptr;
    CJsonNode* pRoot = jsn.Parse(strAnswer.data(), int(strAnswer.size()));
    return pRoot != nullptr && !pRoot->IsArray() ? pRoot : nullptr;
}

}  // namespace

CWxUserFunc::CWxUserFunc(CViewInst* pInst)
    : m_pInst(pInst)
{
    SetName("CWxUserFunc");
}

CWxUserFunc::~CWxUserFunc() = default;

// Accepts 1 to 128 characters, none of which has to be encoded in a URL query. A text such as
// "a/b" or "a&b" is refused, so the caller may append an accepted one as it is.
bool CWxUserFunc::IsPlainToken(const std::string& strText)
{
    if (strText.empty() || strText.size() > 128)
        return false;
    for (char c : strText) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '=' || c == '.' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

std::string CWxUserFunc::PollBase()
{
    return Base(kPollBaseKey);
}

// The setting wins. Otherwise the icon is looked for on the database's host, and without an http
// address the result is empty.
std::string CWxUserFunc::DefaultIcon(const std::string& strDbBase)
{
    std::string s = GetSetting(kDefaultIconKey, "");
    if (!s.empty())
        return s;
    return IsHttpUrl(strDbBase) ? CDownHttpBase::HostPart(strDbBase) + "/pelo/icon/pelov.png" : std::string();
}

// Copies what FetchUser and Register need from the instance and the host. Call it on the side that
// owns those objects; fields whose source is absent keep their defaults.
void CWxUserFunc::TakeFacts()
{
    BVWxFacts facts;
    if (m_pInst != nullptr) {
        facts.strDbBase = m_pInst->m_strDbBase;
        facts.pMng = m_pInst->m_pDownMng;
        facts.strVersion = m_pInst->m_strVersion;
        facts.strOs = m_pInst->m_strOsName;
    }
    if (IBVLoginHost* pHost = BVGetLoginHost()) {
        facts.strAccount = pHost->AccountName();
        facts.strDeviceOs = pHost->DeviceOs();
    }
    SetFacts(facts);
}

void CWxUserFunc::SetFacts(const BVWxFacts& facts)
{
    std::lock_guard<std::mutex> lock(m_mtxFacts);
    m_facts = facts;
}

std::string CWxUserFunc::GetQrCode(std::string& strUuid)
{
    // Cleared first and set only at the end, so a returned picture always has its uuid, and a
    // failure leaves both empty.
    strUuid.clear();
    const std::string strOpen = Base(kOpenBaseKey);
    if (!IsHttpUrl(strOpen))
        return std::string();
    std::string strDbBase;
    {
        std::lock_guard<std::mutex> lock(m_mtxFacts);
        // File names are appended to this base directly, so it has to end with a slash.
        strDbBase = m_facts.strDbBase;
    }
    // The fragment of the platform's own link is for a browser; it is not sent.
    std::string strUrl = strOpen + "/connect/qrconnect?appid=" + UrlEncode(GetSetting(kQrAppIdKey, "")) +
                         "&redirect_uri=" + UrlEncode(strDbBase + "wxcodecb.php") +
                         "&response_type=code&scope=snsapi_login&state=" + MakeState();
    CDownHttpLib http(nullptr, nullptr);
    std::string strPage = http.Down(strUrl.c_str());

    // Group 1 is the whole path of the picture and group 2 its last part, which is the uuid. For
    // src="/connect/qrcode/abc123" they are "/connect/qrcode/abc123" and "abc123".
    static const std::regex kImage("<img class=\"js_qrcode_img web_qrcode_img\" src=\"([^\"]*/([^/\"]+))\"");
    std::smatch m;
    if (!std::regex_search(strPage, m, kImage))
        return std::string();
    const std::string strPath = m[1], strId = m[2];
    // Only a path on the platform's own site: "//host/..." would name another host.
    if (strPath.size() < 2 || strPath[0] != '/' || strPath[1] == '/' || !IsPlainToken(strId))
        return std::string();
    int64_t nLength = -1;
    std::string strPicture = http.Down((strOpen + strPath).c_str(), nullptr, &nLength);
    if (strPicture.empty() || strPicture.size() > kMaxQrBytes)
        return std::string();
    strUuid = strId;
    return strPicture;
}

// Two requests: code to token, then token to user. BV_ERR_FAILED stands for no usable address or
// an empty answer, BV_ERR_DATA for a token answer that is not a JSON object, and BV_ERR_NOTHANDLED
// for a user answer without a usable user. On failure user is left empty.
int32_t CWxUserFunc::FetchUser(const std::string& strCode, bool bQrApp, BVWxUser& user)
{
    user = BVWxUser();
    const std::string strApi = Base(kApiBaseKey);
    if (!IsHttpUrl(strApi))
        return BV_ERR_FAILED;  // never a local path
    const char* szIdKey = bQrApp ? kQrAppIdKey : kAppIdKey;
    const char* szSecretKey = bQrApp ? kQrSecretKey : kAppSecretKey;
    CDownHttpLib http(nullptr, nullptr);

    // Every value is encoded, so a code from outside cannot add parameters.
    std::string strUrl = strApi + "/sns/oauth2/access_token?appid=" + UrlEncode(GetSetting(szIdKey, "")) +
                         "&secret=" + UrlEncode(GetSetting(szSecretKey, "")) + "&code=" + UrlEncode(strCode) +
                         "&grant_type=authorization_code";
    std::string strAnswer = http.Down(strUrl.c_str());
    if (strAnswer.empty())
        return BV_ERR_FAILED;
    CDornJson jsnToken;
    CJsonNode* pToken = ParseAnswer(jsnToken, strAnswer);
    if (pToken == nullptr)
        return BV_ERR_DATA;
    const std::string strToken = JsonText(pToken, "access_token");
    const std::string strOpenId = JsonText(pToken, "openid");

    strUrl = strApi + "/sns/userinfo?access_token=" + UrlEncode(strToken) + "&openid=" + UrlEncode(strOpenId);
    strAnswer = http.Down(strUrl.c_str());
    if (strAnswer.empty())
        return BV_ERR_FAILED;
    CDornJson jsnUser;
    CJsonNode* pUser = ParseAnswer(jsnUser, strAnswer);
    if (pUser == nullptr)
        return BV_ERR_NOTHANDLED;
    BVWxUser found;
    found.strUnionId = JsonText(pUser, "unionid");
    found.strNickName = JsonText(pUser, "nickname");
    // Removes the backslashes of escaped slashes, so "\/" becomes "/".
    for (char c : JsonText(pUser, "headimgurl"))
        if (c != '\\')
            found.strIconUrl += c;
    // The union id identifies the user everywhere else, so an answer without one, such as an error
    // document, is no login.
    if (found.strUnionId.empty())
        return BV_ERR_NOTHANDLED;

    // Copied under the lock and used without it, so SetFacts never waits for the requests in
    // Register.
    BVWxFacts facts;
    {
        std::lock_guard<std::mutex> lock(m_mtxFacts);
        facts = m_facts;
    }
    if (!IsHttpUrl(found.strIconUrl))
        found.strIconUrl = DefaultIcon(facts.strDbBase);
    user = found;
    // Gives no result back: the login stands even if the database could not be reached.
    Register(found, facts);
    return BV_OK;
}

// Looks the union id up, adds the user when no row is found, and then records the login. If the
// lookup gives no answer it returns before writing anything, so a user who may already exist is
// not added twice.
void CWxUserFunc::Register(const BVWxUser& user, const BVWxFacts& facts)
{
    CDavaWhere where;
    where.Text("unionid", user.strUnionId);
    CDavaQuery query(facts.strDbBase, "dbfind.php", "user_wx");
    query.Param("field", "unionid").Where(where);
    const std::string strUrl = query.Url();
    if (strUrl.empty())
        return;  // a union id the quoting refuses is not looked up
    CDownHttpLib http(nullptr, nullptr);
    const std::string strAnswer = http.Down(strUrl.c_str());
    if (strAnswer.empty())
        return;

    CDavaDataRec rec(facts.strDbBase, facts.pMng);
    CDornJson jsnRows;
    // An answer that is not JSON is neither a first login nor a known user.
    bool bFirst = IsWholeJson(strAnswer.data(), strAnswer.size()) && CDavaQuery::ReadRows(strAnswer, jsnRows, nullptr) == 0;
    if (bFirst) {
        CDornJson jsn;
        CJsonNode* pRec = jsn.GetRoot();
        jsn.AddItem(pRec, "unionid", user.strUnionId.c_str());
        jsn.AddItem(pRec, "nickname", user.strNickName.c_str());
        jsn.AddItem(pRec, "headimgurl", user.strIconUrl.c_str());
        rec.Write("user_wx", pRec, "", false, false);

        CDornJson jsnUser;
        CJsonNode* pUser = jsnUser.GetRoot();
        jsnUser.AddItem(pUser, "user", user.strUnionId.c_str());
        jsnUser.AddItem(pUser, "userName", user.strNickName.c_str());
        jsnUser.AddItem(pUser, "deviceID", facts.strAccount.c_str());
        jsnUser.AddItem(pUser, "deviceOS", facts.strDeviceOs.c_str());
        // These fields are unknown at this point and get the word "null" as text.
        for (const char* szKey : {"pswd", "phoneNum", "inviteCode", "registIP", "userType"})
            jsnUser.AddItem(pUser, szKey, "null");
        rec.Write("user", pUser, "", false, false);
    }
    // Written for new and known users alike.
    CDornJson jsnLogin;
    CJsonNode* pLogin = jsnLogin.GetRoot();
    jsnLogin.AddItem(pLogin, "user", user.strUnionId.c_str());
    jsnLogin.AddItem(pLogin, "name", user.strNickName.c_str());
    jsnLogin.AddItem(pLogin, "ver", facts.strVersion.c_str());
    jsnLogin.AddItem(pLogin, "os", facts.strOs.c_str());
    rec.Write("wx_login", pLogin, "", false, false);
}

// The three fields change together under the UI lock, so a reader holding it sees no mix of two
// users. The mutex is recursive, so a caller that already holds it may call this.
void CWxUserFunc::ApplyUser(const BVWxUser& user)
{
    if (m_pInst == nullptr)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_pInst->m_mtxUI);
    m_pInst->m_strUserId = user.strUnionId;
    m_pInst->m_strUserName = user.strNickName;
    m_pInst->m_strUserIcon = user.strIconUrl;
}

// Fetch and apply in one call, for a caller that needs no thread of its own. When the fetch fails,
// the instance keeps its previous user.
int32_t CWxUserFunc::GetUserInfo(const char* szCode, bool bQrApp)
{
    BVWxUser user;
    int32_t nRet = FetchUser(szCode != nullptr ? szCode : "", bQrApp, user);
    if (nRet == BV_OK)
        ApplyUser(user);
    return nRet;
}
