/*
 * Turns a WebDAV folder listing into a tree of elements and uploads text by PUT. Load fetches the
 * answer, strips line feeds and the XML declaration and gives the rest to Parse, which hangs new
 * nodes below m_root, next to those already there. Each node owns its children, and FreeChildren
 * releases them, at the latest in the destructor. CWebdavFile does not touch the tree: each Put
 * makes its own HTTP client and keeps only the response body.
 */
#include "media/net/CWebdavData.h"

#include "foundation/BVDefine.h"
#include "foundation/BVLog.h"
#include "media/net/BVHttpClient.h"
#include "media/net/BVSiteRules.h"
#include "media/net/CDownHttpWeb.h"

#include <httplib.h>

#include <cstring>

namespace {

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Also true for n = 0, the case of a start tag that directly follows another.
bool AllSpace(const char* p, int64_t n)
{
    for (int64_t i = 0; i < n; i++)
        if (!IsSpace(p[i]))
            return false;
    return true;
}

const char* Find(const char* p, const char* pEnd, char c)
{
    const void* q = std::memchr(p, c, size_t(pEnd - p));
    return static_cast<const char*>(q);
}

// name="value" pairs of a start tag's text; a later name replaces an earlier one.
void ReadAttributes(const char* p, const char* pEnd, std::map<std::string, std::string>& mapAttr)
{
    // For xmlns:D="DAV:" the scan finds the equals sign, walks back to the preceding space for the
    // name and takes the value up to the closing quote. A value without double quotes ends the
    // scan; pairs found before it are kept.
    while (p < pEnd) {
        const char* pEq = Find(p, pEnd, '=');
        if (pEq == nullptr || pEq + 1 >= pEnd || pEq[1] != '"')
            return;
        const char* pName = pEq;
        while (pName > p && pName[-1] != ' ')
            pName--;
        const char* pVal = pEq + 2;
        const char* pQuote = Find(pVal, pEnd, '"');
        if (pQuote == nullptr)
            return;
        if (pName < pEq)
            mapAttr[std::string(pName, pEq)] = std::string(pVal, pQuote);
        p = pQuote + 1;
    }
}

}  // namespace

// Looks at direct children only and compares the whole name with its prefix, so "D:href" does not
// find "d:href".
CWebdavNode* CWebdavNode::Child(const char* szName) const
{
    for (CWebdavNode* p : lstChild)
        if (p->strName == szName)
            return p;
    return nullptr;
}

CWebdavData::CWebdavData()
{
    // The root stands for no element of the answer; the document's outermost element becomes its
    // child.
    m_root.strName = "XML";
}

CWebdavData::~CWebdavData()
{
    FreeChildren(&m_root);
}

void CWebdavData::FreeChildren(CWebdavNode* pNode)
{
    // Explicit stack: a deeply nested answer must not exhaust the call stack.
    std::vector<CWebdavNode*> lstWork(pNode->lstChild.begin(), pNode->lstChild.end());
    // pNode itself is not deleted, since it may be m_root, a member.
    pNode->lstChild.clear();
    while (!lstWork.empty()) {
        CWebdavNode* p = lstWork.back();
        lstWork.pop_back();
        // The children go onto the work list before their parent is deleted; afterwards their
        // pointers would be lost.
        lstWork.insert(lstWork.end(), p->lstChild.begin(), p->lstChild.end());
        p->lstChild.clear();
        delete p;
    }
}

int32_t CWebdavData::Load(const char* pUrl)
{
    CDownHttpWeb down(nullptr, nullptr);
    std::string strBody = down.PropFind(pUrl);
    if (strBody.empty())
        return BV_ERR_FAILED;
    std::string strText;
    // Line feeds are dropped everywhere, also inside element text; carriage returns stay and are
    // skipped between tags by Parse.
    strText.reserve(strBody.size());
    for (char c : strBody)
        if (c != '\n')
            strText += c;
    if (strText.compare(0, 5, "<?xml") != 0)
        return BV_ERR_FAILED;
    size_t nAt = strText.find("?>");
    if (nAt == std::string::npos)
        return BV_ERR_FAILED;
    // The 2 steps over the closing "?>" of the declaration.
    return Parse(&m_root, strText.c_str() + nAt + 2, int64_t(strText.size() - nAt - 2));
}

// pCur is the innermost open element. In <a><b>x</b></a> the tag a is followed by another tag, so
// pCur becomes a; b takes the text x and its end tag in one step; </a> moves pCur back up. Nodes
// are linked in as soon as their start tag is read, so after a failure the tree holds and owns
// those read so far.
int32_t CWebdavData::Parse(CWebdavNode* pCur, const char* pText, int64_t nLen)
{
    if (pCur == nullptr || pText == nullptr)
        return BV_ERR_FAILED;
    const char* p = pText;
    const char* pEnd = pText + nLen;
    while (true) {
        // White space between tags is layout, not content.
        while (p < pEnd && IsSpace(*p))
            p++;
        if (p >= pEnd || *p == 0)
            return BV_OK;
        if (*p != '<')
            return BV_ERR_FAILED;
        const char* pGt = Find(p, pEnd, '>');
        if (pGt == nullptr)
            return BV_ERR_FAILED;
        if (pEnd - p >= 3 && p[1] == '!' && p[2] == '-') {
            p = pGt + 1;
            continue;
        }
        if (p[1] == '/') {
            // End tags are not compared by name, and a surplus one leaves pCur at the root, which
            // has no parent.
            if (pCur->pParent != nullptr)
                pCur = pCur->pParent;
            p = pGt + 1;
            continue;
        }
        // A start tag.
        CWebdavNode* pNode = new CWebdavNode;
        pNode->pParent = pCur;
        pCur->lstChild.push_back(pNode);
        const char* pTag = p + 1;
        bool bEmpty = pGt > pTag && pGt[-1] == '/';
        const char* pSpace = Find(pTag, pGt, ' ');
        const char* pNameEnd = pSpace != nullptr ? pSpace : pGt;
        pNode->strName.assign(pTag, pNameEnd);
        // In <D:collection/> the name runs up to the '>' and so includes the slash, which is
        // removed here.
        if (!pNode->strName.empty() && pNode->strName.back() == '/')
            pNode->strName.pop_back();
        if (pSpace != nullptr)
            ReadAttributes(pSpace, bEmpty ? pGt - 1 : pGt, pNode->mapAttr);
        p = pGt + 1;
        if (bEmpty)
            continue;
        const char* pLt = Find(p, pEnd, '<');
        if (pLt == nullptr)
            return BV_ERR_FAILED;
        // A leaf element is finished at once, so pCur does not move. References such as &amp; stay
        // in the text as written.
        if (pLt + 1 < pEnd && pLt[1] == '/') {
            // Text (possibly none) and the element's own end tag.
            pNode->strText.assign(p, pLt);
            const char* pGt2 = Find(pLt, pEnd, '>');
            if (pGt2 == nullptr)
                return BV_ERR_FAILED;
            p = pGt2 + 1;
            continue;
        }
        if (AllSpace(p, pLt - p)) {
            // Only white space lies before a child's start tag: descend, and let the next round
            // read that tag.
            pCur = pNode;
            p = pLt;
            continue;
        }
        // Text followed by another start tag: mixed content ends the parse.
        pNode->strText.assign(p, pLt);
        return BV_OK;
    }
}

CWebdavFile::CWebdavFile(const std::string& strBase, const std::string& strServer, const std::string& strUser,
                         const std::string& strPass)
    : m_strBase(strBase), m_strServer(strServer), m_strUser(strUser), m_strPass(strPass)
{
}

CWebdavFile::~CWebdavFile() = default;

int32_t CWebdavFile::Init()
{
    return BV_OK;
}

int32_t CWebdavFile::Put(const char* pData, int64_t nLen, const char* pName)
{
    // Emptied first, so that a failed request does not show the previous answer.
    m_strResponse.clear();
    BVHttpClientSetup setup;
    setup.bProxy = false;
    std::unique_ptr<httplib::Client> pCli = MakeHttpClient(m_strServer, nullptr, setup);
    if (!pCli)
        return BV_ERR_NETWORK;
    httplib::Client& cli = *pCli;
    cli.set_basic_auth(m_strUser, m_strPass);
    // This only warns; the upload goes ahead.
    if (m_strServer.compare(0, 7, "http://") == 0 && !m_strUser.empty())
        BVLOGW_AT(nullptr, "CWebdavFile", "Credentials are sent without TLS to %s", m_strServer.c_str());
    httplib::Headers heads = {{"User-Agent", "brenVideo"}};
    // The parts are joined without a separator, so the slash has to come from the base or the
    // name. A null name addresses the base itself.
    std::string strPath = m_strBase + (pName != nullptr ? pName : "");
    auto res = cli.Put(strPath.c_str(), heads, pData != nullptr ? pData : "", size_t(nLen > 0 ? nLen : 0),
                       "text/plain");
    if (!res)
        return BV_ERR_NETWORK;
    // Kept for error statuses too, so GetLastResponse can show what the server said.
    m_strResponse = res->body;
    return res->status >= 400 ? BV_ERR_FAILED : BV_OK;
}
