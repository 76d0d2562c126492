// The SQL texts the program sends (where conditions, orders, field lists and
// the fixed upserts of dbdata.php), read in their own grammar and turned into
// parameterised SQLite. Client text never reaches SQLite as SQL: names are
// checked against the schema and written by the site, literals are bound.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace olvar::site {

struct SqlValue
{
    enum class Kind { Null, Int, Real, Text };
    Kind kind = Kind::Null;
    int64_t i = 0;
    double r = 0;
    std::string s;

    static SqlValue Text(std::string v);
    static SqlValue Int(int64_t v);
    static SqlValue Real(double v);
};

struct TableInfo
{
    std::string name;
    std::vector<std::string> columns;
    bool Has(std::string_view column) const;
};

// A piece of SQL with "?" placeholders and the values they take, in order.
struct SqlPiece
{
    std::string sql;
    std::vector<SqlValue> binds;
};

// Identifiers are quoted by the site; every name passed here is from the schema.
std::string QuoteName(std::string_view name);

// where: comparisons of a column with a literal ('text' or a number; =, <>,
// !=, <, >, <=, >=), col [NOT] IN (literals), col [NOT] BETWEEN a AND b,
// col [NOT] LIKE 'pattern', joined by AND and OR, grouped by parentheses.
// Each answers false with the reason in err for anything else.
bool TranslateWhere(const TableInfo& table, std::string_view text, SqlPiece& out, std::string& err);
// order: col [ASC|DESC] {, col [ASC|DESC]}.
bool TranslateOrder(const TableInfo& table, std::string_view text, std::string& out, std::string& err);
// field: col {, col}, or "*"; empty gives every column.
bool TranslateFields(const TableInfo& table, std::string_view text, std::vector<std::string>& out,
                     std::string& err);

// One of the upserts the program sends:
// INSERT INTO t(cols) VALUES (...),(...) ON DUPLICATE KEY UPDATE c = VALUES(c),...;
// matched against the fixed shape of its table.
struct Upsert
{
    std::string table;
    std::vector<std::string> columns;
    std::vector<std::string> keys;     // the unique key the rows collide on
    std::vector<std::string> updates;  // columns replaced on a collision
    std::vector<std::vector<SqlValue>> rows;
};
bool MatchUpsert(std::string_view text, Upsert& out, std::string& err);

}  // namespace olvar::site
