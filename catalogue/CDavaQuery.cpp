/*
 * Turns conditions, queries and upserts into request text and reads rows out of the answers. A
 * CDavaWhere grows through chained calls, CDavaQuery::Where puts its finished text into the URL,
 * and Fetch or Queue sends that URL, with ReadRows parsing what Fetch gets back. CDavaUpsert
 * stands apart and collects rows for a request body. The three builders share one scheme: a
 * refused piece clears m_bOk, nothing sets it again, and the final getter then returns an empty
 * text, so a chain needs one check at its end.
 */
#include "catalogue/CDavaQuery.h"

#include "foundation/BVSqlText.h"
#include "foundation/CDornJson.h"
#include "media/CDownHttpLib.h"
#include "media/CDownHttpMng.h"

#include <memory>

namespace {

// Names go into the SQL without quotes, so just ASCII letters, digits and '_' pass: "a_1" is
// accepted, while "t.id", "a b", an empty name and null are refused.
bool IsColumnName(const char* szCol)
{
    if (szCol == nullptr || szCol[0] == 0)
        return false;
    for (const char* p = szCol; *p != 0; ++p) {
        char c = *p;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    }
    return true;
}

// The match is exact, including case: "LIKE" passes, "like" does not. Text and Number rely on the
// null test, as they use szOp unguarded afterwards.
bool IsOperator(const char* szOp)
{
    static const char* const kOps[] = {"=", "<>", "!=", "<", ">", "<=", ">=", "LIKE"};
    if (szOp == nullptr)
        return false;
    for (const char* op : kOps)
        if (std::string(szOp) == op)
            return true;
    return false;
}

// A LIKE pattern matching the text itself: '\\', '%' and '_' taken literally.
std::string LikeLiteral(const std::string& strText)
{
    // For example 5%_a becomes 5\%\_a, so the two wildcards stand for themselves.
    std::string out;
    for (char c : strText) {
        if (c == '\\' || c == '%' || c == '_')
            out += '\\';
        out += c;
    }
    return out;
}

// Pieces of a comma-separated list, each without surrounding blanks and a trailing CR.
std::vector<std::string> SplitList(const std::string& strText)
{
    // Empty pieces are kept, so that the callers' number check sees them too: "1, 2," gives "1",
    // "2" and "", and an empty text gives one empty piece.
    std::vector<std::string> out;
    size_t pos = 0;
    for (;;) {
        size_t end = strText.find(',', pos);
        std::string piece = strText.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        size_t a = piece.find_first_not_of(" \t\r\n");
        size_t b = piece.find_last_not_of(" \t\r\n");
        // A blank piece has no first character to cut from and becomes empty; for " 12 " a is 1
        // and b is 2, so two characters are taken.
        out.push_back(a == std::string::npos ? std::string() : piece.substr(a, b - a + 1));
        if (end == std::string::npos)
            return out;
        pos = end + 1;
    }
}

}  // namespace

// The ids gather in a local text and m_strText is extended once at the end, so a refused list
// leaves no half-written term. Column "id" with "3, 8" gives "id IN (3,8)".
CDavaWhere& CDavaWhere::IdList(const char* szCol, const std::string& strList)
{
    std::string ids;
    for (const std::string& piece : SplitList(strList)) {
        std::string num;
        if (!SqlNumber(piece, num)) {
            m_bOk = false;
            return *this;
        }
        ids += (ids.empty() ? "" : ",") + num;
    }
    if (!IsColumnName(szCol)) {
        m_bOk = false;
        return *this;
    }
    m_strText += std::string(szCol) + " IN (" + ids + ")";
    return *this;
}

// Single ids are pulled together in front of the ranges, whatever their order in the list:
// "4,10-12,7" becomes "id IN(4,7)\nOR id BETWEEN 10 AND 12\n".
CDavaWhere& CDavaWhere::IdSelection(const std::string& strDava)
{
    std::string singles;
    std::vector<std::pair<std::string, std::string>> ranges;
    for (const std::string& piece : SplitList(strDava)) {
        // The search starts at the second character so that a leading minus counts as a sign: "-5"
        // is a single number, and "3-7" splits at index 1 into 3 and 7.
        size_t dash = piece.find('-', 1);
        std::string first, last;
        bool ok = dash == std::string::npos
                      ? SqlNumber(piece, first)
                      : SqlNumber(piece.substr(0, dash), first) && SqlNumber(piece.substr(dash + 1), last);
        if (!ok) {
            m_bOk = false;
            return *this;
        }
        if (dash == std::string::npos)
            singles += (singles.empty() ? "" : ",") + first;
        else
            ranges.emplace_back(first, last);
    }
    std::string text = singles.empty() ? std::string() : "id IN(" + singles + ")\n";
    // Without single ids the first range opens the text and must not begin with OR; each further
    // range does.
    for (size_t i = 0; i < ranges.size(); ++i)
        text += std::string(i == 0 && singles.empty() ? "id BETWEEN " : "OR id BETWEEN ") + ranges[i].first +
                " AND " + ranges[i].second + "\n";
    m_strText += text;
    return *this;
}

CDavaWhere& CDavaWhere::Join(const char* szWord)
{
    if (m_strText.empty())
        m_bOk = false;  // a joiner before any term
    m_strText += szWord;
    return *this;
}

CDavaWhere& CDavaWhere::Text(const char* szCol, const std::string& strValue, const char* szOp)
{
    std::string lit;
    const bool bLike = szOp != nullptr && std::string(szOp) == "LIKE";
    // LIKE escaping has to come before the SQL quoting, because it works on the plain value and
    // its backslashes must be quoted along with the rest.
    if (!IsColumnName(szCol) || !IsOperator(szOp) || !SqlLiteral(bLike ? LikeLiteral(strValue) : strValue, lit)) {
        m_bOk = false;
        return *this;
    }
    std::string op = szOp;
    // LIKE is a word and needs blanks around it; the symbol operators can touch the column and the
    // literal.
    m_strText += std::string(szCol) + (op == "LIKE" ? " LIKE " : op) + lit;
    return *this;
}

// Uses SqlQuoteText rather than SqlLiteral because the quotes are added here: both '%' wildcards
// have to sit inside them, around the escaped text.
CDavaWhere& CDavaWhere::Contains(const char* szCol, const std::string& strValue)
{
    std::string inner;
    if (!IsColumnName(szCol) || !SqlQuoteText(LikeLiteral(strValue), inner)) {
        m_bOk = false;
        return *this;
    }
    m_strText += std::string(szCol) + " LIKE '%" + inner + "%'";
    return *this;
}

CDavaWhere& CDavaWhere::Number(const char* szCol, const std::string& strValue, const char* szOp)
{
    std::string num;
    // The order matters: IsOperator turns null away before a std::string is built from szOp. LIKE
    // is a known operator but is refused for numbers.
    if (!IsColumnName(szCol) || !IsOperator(szOp) || std::string(szOp) == "LIKE" || !SqlNumber(strValue, num)) {
        m_bOk = false;
        return *this;
    }
    m_strText += std::string(szCol) + szOp + num;
    return *this;
}

CDavaWhere& CDavaWhere::Number(const char* szCol, int64_t nValue, const char* szOp)
{
    // The text made by to_string selects the other overload, so both forms pass the same checks.
    return Number(szCol, std::to_string(nValue), szOp);
}

// The table becomes the first parameter, as in "dbfind.php?table=t"; a null endpoint falls back to
// dbfind.php. A refused table name adds no parameter and makes the query invalid.
CDavaQuery::CDavaQuery(const std::string& strDbBase, const char* szEndpoint, const char* szTable)
    : m_strUrl(strDbBase + (szEndpoint != nullptr ? szEndpoint : "dbfind.php"))
{
    if (szTable == nullptr || !IsColumnName(szTable))
        m_bOk = false;
    else
        Param("table", szTable);
}

CDavaQuery& CDavaQuery::Param(const char* szName, const std::string& strValue)
{
    m_strUrl += m_bFirst ? '?' : '&';
    m_bFirst = false;
    // The name is appended as it stands; only the value passes through QueryValue.
    m_strUrl += szName;
    m_strUrl += '=';
    m_strUrl += QueryValue(strValue);
    return *this;
}

CDavaQuery& CDavaQuery::Where(const CDavaWhere& where)
{
    // Ok is also false for a condition with no terms, so an empty CDavaWhere invalidates the query
    // instead of sending it without a filter.
    if (!where.Ok()) {
        m_bOk = false;
        return *this;
    }
    return Param("where", where.Get());
}

std::string CDavaQuery::Url() const
{
    return m_bOk ? m_strUrl : std::string();
}

int32_t CDavaQuery::Fetch(CDornJson& jsn, CJsonNode** ppRows, CDownHttpBase* pDown) const
{
    if (ppRows != nullptr)
        *ppRows = nullptr;
    if (!m_bOk)
        return 0;
    // Declared outside the branch so that a downloader made here lives until Down has returned.
    std::unique_ptr<CDownHttpLib> pOwn;
    if (pDown == nullptr) {
        pOwn = std::make_unique<CDownHttpLib>(nullptr, nullptr);
        pDown = pOwn.get();
    }
    return ReadRows(pDown->Down(m_strUrl.c_str(), nullptr, nullptr), jsn, ppRows);
}

int32_t CDavaQuery::Queue(CDownHttpMng* pMng, IBVData* pRecv) const
{
    if (!m_bOk || pMng == nullptr)
        return BV_ERR_BADARG;
    BVDownTask* pTask = new BVDownTask;
    pTask->strUrl = m_strUrl;
    pTask->pRecv = pRecv;
    int32_t nRet = pMng->AddTask(pTask, false);
    // On success the task stays with the manager; after any other result it is still this method's
    // to delete.
    if (nRet != BV_OK)
        delete pTask;
    return nRet;
}

int32_t CDavaQuery::ReadRows(const std::string& strAnswer, CDornJson& jsn, CJsonNode** ppRows)
{
    if (ppRows != nullptr)
        *ppRows = nullptr;
    // Checked before parsing, so a cut-off answer counts as no rows rather than as a partial
    // result.
    if (!IsWholeJson(strAnswer.data(), strAnswer.size()))
        return 0;
    CJsonNode* pRoot = jsn.Parse(strAnswer.data(), int(strAnswer.size()));
    if (pRoot == nullptr)
        return 0;
    CJsonNode* pRows = pRoot;
    if (!pRoot->IsArray()) {
        pRows = nullptr;
        // The loop does not stop at a match, so with several "record" arrays the last one counts.
        for (CJsonNode* pChild : pRoot->Children())
            if (pChild->GetName() == "record" && pChild->IsArray())
                pRows = pChild;
    }
    if (pRows == nullptr || pRows->ChildCount() == 0)
        return 0;
    if (ppRows != nullptr)
        *ppRows = pRows;
    return pRows->ChildCount();
}

CDavaUpsert::CDavaUpsert(const char* szTable, std::vector<std::string> lstCols, std::vector<std::string> lstUpdate)
    : m_strTable(szTable != nullptr ? szTable : "")
    , m_lstCols(std::move(lstCols))
    , m_lstUpdate(std::move(lstUpdate))
{
    m_bOk = IsColumnName(m_strTable.c_str()) && !m_lstCols.empty() && !m_lstUpdate.empty();
    for (const std::string& c : m_lstCols)
        m_bOk = m_bOk && IsColumnName(c.c_str());
    for (const std::string& c : m_lstUpdate)
        m_bOk = m_bOk && IsColumnName(c.c_str());
}

// Each row is built aside and joined to m_strValues only when complete. One refused row spoils the
// whole upsert, including the rows accepted before it.
bool CDavaUpsert::AddRow(const std::vector<std::pair<std::string, bool>>& lstValues)
{
    if (lstValues.size() != m_lstCols.size()) {
        m_bOk = false;
        return false;
    }
    std::string row = "(";
    for (size_t i = 0; i < lstValues.size(); ++i) {
        std::string piece;
        bool ok = lstValues[i].second ? SqlNumber(lstValues[i].first, piece) : SqlLiteral(lstValues[i].first, piece);
        if (!ok) {
            m_bOk = false;
            return false;
        }
        row += (i ? "," : "") + piece;
    }
    row += ")";
    m_strValues += (m_nRows ? ",\n" : "") + row;
    ++m_nRows;
    return true;
}

// For table t, columns id and name, and update column name, the text starts "ac=sql&data=INSERT
// INTO t(id, name)" and ends "name = VALUES(name);".
std::string CDavaUpsert::Body() const
{
    if (!Ok())
        return std::string();
    std::string body = "ac=sql&data=INSERT INTO " + m_strTable + "(";
    for (size_t i = 0; i < m_lstCols.size(); ++i)
        body += (i ? ", " : "") + m_lstCols[i];
    body += ")\nVALUES\n" + m_strValues + "\nON DUPLICATE KEY UPDATE\n";
    for (size_t i = 0; i < m_lstUpdate.size(); ++i)
        body += (i ? "," : "") + m_lstUpdate[i] + " = VALUES(" + m_lstUpdate[i] + ")";
    return body + ";";
}
