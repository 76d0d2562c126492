// Table queries of the web database (dbfind.php, dbjson.php), the conditions
// and upserts they carry, and the reading of their answers. Every text value
// goes through the SQL quoting helper and every number is parsed as one before
// any SQL text exists; query values are percent-encoded once.
#pragma once

#include "foundation/BVDefine.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class CDornJson;
class CJsonNode;
class CDownHttpBase;
class CDownHttpMng;

// A where condition built piece by piece; the first refused value makes the
// whole condition invalid (Ok false), so nothing of it is ever sent.
class CDavaWhere
{
public:
    // col op 'text' (op "=", "<>", "LIKE", ...); for LIKE the text matches
    // itself ('\\', '%' and '_' escaped for LIKE first).
    CDavaWhere& Text(const char* szCol, const std::string& strValue, const char* szOp = "=");
    // col LIKE '%text%', the text matching itself as for LIKE above.
    CDavaWhere& Contains(const char* szCol, const std::string& strValue);
    // col op number; the text must be a decimal integer.
    CDavaWhere& Number(const char* szCol, const std::string& strValue, const char* szOp = "=");
    CDavaWhere& Number(const char* szCol, int64_t nValue, const char* szOp = "=");
    // col IN (a,b,...) from a comma-separated list of decimal ids (a board's "showid").
    CDavaWhere& IdList(const char* szCol, const std::string& strList);
    // A board's "dava" selection: ids and id ranges "a-b" separated by commas, as
    // "id IN(a,b)\nOR id BETWEEN c AND d\n" (no IN part without single ids).
    CDavaWhere& IdSelection(const std::string& strDava);
    CDavaWhere& And() { return Join(" AND "); }
    CDavaWhere& Or() { return Join(" OR "); }

    bool Ok() const { return m_bOk && !m_strText.empty(); }
    // The condition, or an empty text when a value was refused.
    std::string Get() const { return Ok() ? m_strText : std::string(); }

private:
    CDavaWhere& Join(const char* szWord);
    std::string m_strText;
    bool m_bOk = true;
};

// One query: endpoint and parameters, in the order given.
class CDavaQuery
{
public:
    // szEndpoint: "dbfind.php" or "dbjson.php".
    CDavaQuery(const std::string& strDbBase, const char* szEndpoint, const char* szTable);
    // Adds name=value; the value is percent-encoded once.
    CDavaQuery& Param(const char* szName, const std::string& strValue);
    // Adds "where"; a refused condition makes the query invalid.
    CDavaQuery& Where(const CDavaWhere& where);
    bool Ok() const { return m_bOk; }
    // Empty when the query is invalid.
    std::string Url() const;

    // Fetches and reads the answer into jsn: the number of rows (0: none, also
    // for an invalid query, a failed request or an answer that is not whole JSON).
    // pDown: the downloader to use (null: a fresh one).
    int32_t Fetch(CDornJson& jsn, CJsonNode** ppRows, CDownHttpBase* pDown = nullptr) const;
    // Queues the query with the receiver; BV_ERR_BADARG for an invalid query.
    int32_t Queue(CDownHttpMng* pMng, IBVData* pRecv) const;

    // Reads an answer of either endpoint: rows of a top-level array or of the
    // object's "record" array. 0 rows for empty, HTML, truncated or other text.
    static int32_t ReadRows(const std::string& strAnswer, CDornJson& jsn, CJsonNode** ppRows);

private:
    std::string m_strUrl;
    bool m_bFirst = true;
    bool m_bOk = true;
};

// One of the fixed upserts of the action "sql": rows of values, each a text
// (quoted) or a number (parsed), sent as
//   INSERT INTO t(c1, c2)\nVALUES\n(...),\n(...)\nON DUPLICATE KEY UPDATE\nu = VALUES(u),...;
class CDavaUpsert
{
public:
    CDavaUpsert(const char* szTable, std::vector<std::string> lstCols, std::vector<std::string> lstUpdate);
    // One value per column: {text, isNumber}. False (and the upsert invalid) for
    // a refused text, a non-numeric number or a wrong count.
    bool AddRow(const std::vector<std::pair<std::string, bool>>& lstValues);
    bool Ok() const { return m_bOk && m_nRows > 0; }
    int32_t Rows() const { return m_nRows; }
    // "ac=sql&data=" and the statement; empty when not Ok.
    std::string Body() const;

private:
    std::string m_strTable;
    std::vector<std::string> m_lstCols;
    std::vector<std::string> m_lstUpdate;
    std::string m_strValues;
    int32_t m_nRows = 0;
    bool m_bOk = true;
};
