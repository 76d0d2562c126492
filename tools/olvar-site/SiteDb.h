// The site's SQLite database: the schema of the web database, the queries of
// dbfind.php/dbjson.php and the writes of dbdata.php, all parameterised.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/olvar-site/SiteSql.h"

struct sqlite3;

namespace olvar::site {

// The parameters of a table query, as decoded from the request.
struct FindQuery
{
    std::string table, where, order, field, limit, begin;
};

class Database
{
public:
    Database();
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Opens (or creates) the file, ":memory:" for a private one, and creates the
    // tables of the schema that are missing.
    bool Open(const std::string& path, std::string* err = nullptr);
    void Close();
    bool IsOpen() const;

    // Runs trusted SQL: seeds of tests and of the demo set, never request text.
    bool Exec(const std::string& sql, std::string* err = nullptr);
    // Inserts one row of texts (SQLite's column affinity makes numbers of them).
    bool Insert(const std::string& table, const std::map<std::string, std::string>& values,
                std::string* err = nullptr);
    // Row count of a table; -1 for an unknown table.
    int64_t Count(const std::string& table);
    // Every table with its rows in order, as text: equal dumps, equal databases.
    std::string Dump();
    std::optional<TableInfo> Table(const std::string& name);

    // dbfind.php: the rows as a JSON array text.
    bool Find(const FindQuery& q, std::string& json, std::string& err);
    // dbdata.php ac=add: {"table", "record": [ {...} ]}; ip fills an "ip" column.
    bool AddRecords(const std::string& data, const std::string& ip, std::string& err);
    // A record JSON that must name this table (usage records, link reports).
    bool AddRecordsTo(const std::string& table, const std::string& data, std::string& err);
    // dbdata.php ac=update: {"table", "where", "record": [ {...} ]}.
    bool UpdateRecords(const std::string& data, std::string& err);
    // dbdata.php ac=sql: one of the fixed upserts.
    bool RunUpsert(const std::string& sql, std::string& err);

private:
    bool LoadTablesLocked(std::string* err);
    const TableInfo* TableLocked(const std::string& name) const;

    mutable std::mutex m_mutex;  // guards the connection and the table map
    sqlite3* m_db = nullptr;
    std::map<std::string, TableInfo> m_tables;
};

}  // namespace olvar::site
