/*
 * Keeps one SQLite connection and a map of its tables and columns, and turns request parameters or
 * record JSON into SQL for that connection. Table and column names from a request are checked
 * against the map and quoted, and values are bound to placeholders. One mutex guards the
 * connection and the map: public methods take it themselves, while the methods ending in Locked
 * expect it to be held. Before Open succeeds the queries and record writes find no table and fail.
 * Inserts and upserts run in a transaction that is undone on an early return.
 */
#include "tools/olvar-site/SiteDb.h"

#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "SiteEmbedded.h"

namespace olvar::site {

namespace {

using Json = nlohmann::ordered_json;

// One prepared statement, finalised on every path.
class Stmt
{
public:
    // A failed prepare leaves the object false and puts the reason in err. On success err stays
    // untouched, so callers test the object and not the text.
    Stmt(sqlite3* db, const std::string& sql, std::string& err)
    {
        if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &m_stmt, nullptr) != SQLITE_OK) {
            err = std::string("prepare: ") + sqlite3_errmsg(db);
            m_stmt = nullptr;
        }
    }
    ~Stmt() { sqlite3_finalize(m_stmt); }
    // A copy would own the same handle, and both destructors would finalise it.
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    explicit operator bool() const { return m_stmt != nullptr; }
    sqlite3_stmt* get() const { return m_stmt; }

    // Binds the values in order to consecutive placeholders. SQLite numbers them from 1, which is
    // why first starts there. A false result comes without an error text.
    bool Bind(const std::vector<SqlValue>& values, int first = 1)
    {
        int k = first;
        for (const SqlValue& v : values) {
            int rc = SQLITE_OK;
            switch (v.kind) {
            case SqlValue::Kind::Null: rc = sqlite3_bind_null(m_stmt, k); break;
            case SqlValue::Kind::Int: rc = sqlite3_bind_int64(m_stmt, k, v.i); break;
            case SqlValue::Kind::Real: rc = sqlite3_bind_double(m_stmt, k, v.r); break;
            case SqlValue::Kind::Text:
                // SQLITE_TRANSIENT makes SQLite copy the bytes, so the vector may change or go
                // away before the statement is stepped.
                rc = sqlite3_bind_text(m_stmt, k, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT);
                break;
            }
            if (rc != SQLITE_OK)
                return false;
            ++k;
        }
        return true;
    }

private:
    sqlite3_stmt* m_stmt = nullptr;
};

// A transaction that rolls back unless committed, so a refused write leaves nothing.
class Transaction
{
public:
    // SQLite does not nest BEGIN, so this fails while another transaction is open on the
    // connection. The destructor then leaves that other transaction alone, because m_ok is false.
    explicit Transaction(sqlite3* db) : m_db(db) { m_ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK; }
    ~Transaction()
    {
        if (m_ok && !m_done)
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    bool Ok() const { return m_ok; }
    bool Commit()
    {
        // A failed COMMIT leaves m_done false, so the destructor still rolls back.
        m_done = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        return m_done;
    }

private:
    sqlite3* m_db;
    bool m_ok = false;
    bool m_done = false;
};

// For statements that return no rows: SQLITE_ROW counts as a failure here, just as an error code
// does.
bool StepDone(sqlite3* db, Stmt& st, std::string& err)
{
    int rc = sqlite3_step(st.get());
    if (rc != SQLITE_DONE) {
        err = std::string("step: ") + sqlite3_errmsg(db);
        return false;
    }
    return true;
}

// Goes by the type of the stored value, not by the declared type of the column, so one column may
// give numbers in some rows and texts in others. Blobs take the default branch and come out as
// strings.
Json ColumnJson(sqlite3_stmt* st, int col)
{
    switch (sqlite3_column_type(st, col)) {
    case SQLITE_INTEGER: return Json(static_cast<int64_t>(sqlite3_column_int64(st, col)));
    case SQLITE_FLOAT: return Json(sqlite3_column_double(st, col));
    case SQLITE_NULL: return Json(nullptr);
    default: {
        // The text must be fetched before the byte count: fetching may convert the value, and the
        // count has to describe the converted form.
        const char* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
        int n = sqlite3_column_bytes(st, col);
        return Json(std::string(p != nullptr ? p : "", static_cast<size_t>(n)));
    }
    }
}

// limit and begin: a plain non-negative decimal number.
bool ParseCount(const std::string& text, int64_t& out)
{
    // Blanks around the number are dropped, and a text of blanks alone is refused. At most 15
    // digits keep the result at or below 999999999999999, so the arithmetic below cannot overflow
    // int64_t.
    size_t a = text.find_first_not_of(" \t\r\n");
    size_t b = text.find_last_not_of(" \t\r\n");
    if (a == std::string::npos || b - a + 1 > 15)
        return false;
    out = 0;
    for (size_t i = a; i <= b; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

// Turns one JSON scalar into a bindable value; arrays and objects are refused. Integers are tested
// before numbers in general, because is_number is also true for them and would make them doubles.
// Booleans become 1 or 0.
bool JsonToValue(const Json& v, SqlValue& out)
{
    if (v.is_string())
        out = SqlValue::Text(v.get<std::string>());
    else if (v.is_number_integer())
        out = SqlValue::Int(v.get<int64_t>());
    else if (v.is_number())
        out = SqlValue::Real(v.get<double>());
    else if (v.is_boolean())
        out = SqlValue::Int(v.get<bool>() ? 1 : 0);
    else if (v.is_null())
        out = SqlValue();
    else
        return false;
    // Tokenize refuses a NUL in conditions and upserts as well, so the JSON writes keep the same
    // rule.
    if (out.kind == SqlValue::Kind::Text && out.s.find('\0') != std::string::npos)
        return false;
    return true;
}

// The record JSON of dbdata.php: {"table", ["where",] "record": [objects]}.
bool ReadRecordJson(const std::string& data, Json& doc, std::string& table, std::string& err)
{
    // With exceptions switched off, malformed JSON gives a discarded value instead of a throw.
    doc = Json::parse(data, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        err = "data is not a JSON object";
        return false;
    }
    auto t = doc.find("table");
    auto rec = doc.find("record");
    if (t == doc.end() || !t->is_string() || rec == doc.end() || !rec->is_array() || rec->empty()) {
        err = "data needs \"table\" and a non-empty \"record\" array";
        return false;
    }
    // The callers build their column lists from the members of a record, so an empty object would
    // give an INSERT or UPDATE without columns.
    for (const Json& row : *rec) {
        if (!row.is_object() || row.empty()) {
            err = "every record must be a non-empty object";
            return false;
        }
    }
    table = t->get<std::string>();
    return true;
}

}  // namespace

Database::Database() = default;

Database::~Database()
{
    Close();
}

// Replaces a connection that is already open. The old one is closed first, so when the new file
// cannot be opened or the schema fails, the database ends up closed.
bool Database::Open(const std::string& path, std::string* err)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_db != nullptr) {
        sqlite3_close(m_db);
        m_db = nullptr;
    }
    if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // SQLite usually hands out a connection even when opening fails. It carries the error text
        // and still has to be closed; it is null only when memory ran out.
        if (err != nullptr)
            *err = std::string("cannot open ") + path + ": " + (m_db ? sqlite3_errmsg(m_db) : "out of memory");
        sqlite3_close(m_db);
        m_db = nullptr;
        return false;
    }
    // Waits up to 5 seconds for a lock held by another connection before a statement fails as
    // busy.
    sqlite3_busy_timeout(m_db, 5000);
    char* msg = nullptr;
    if (sqlite3_exec(m_db, kSchemaSql, nullptr, nullptr, &msg) != SQLITE_OK) {
        if (err != nullptr)
            *err = std::string("schema: ") + (msg ? msg : "");
        sqlite3_free(msg);
        sqlite3_close(m_db);
        m_db = nullptr;
        return false;
    }
    return LoadTablesLocked(err);
}

void Database::Close()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_db != nullptr)
        sqlite3_close(m_db);
    m_db = nullptr;
    // Emptying the map makes later lookups fail as for an unknown table. Closing twice does no
    // harm.
    m_tables.clear();
}

bool Database::IsOpen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_db != nullptr;
}

// Rebuilds the table map from the database; the caller holds m_mutex. Clearing the map ends the
// life of each pointer that TableLocked gave out before.
bool Database::LoadTablesLocked(std::string* err)
{
    m_tables.clear();
    std::string e;
    Stmt list(m_db, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'", e);
    if (!list) {
        if (err != nullptr)
            *err = e;
        return false;
    }
    std::vector<std::string> names;
    while (sqlite3_step(list.get()) == SQLITE_ROW)
        names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list.get(), 0)));
    for (const std::string& name : names) {
        TableInfo info;
        info.name = name;
        Stmt cols(m_db, "SELECT name FROM pragma_table_info(?)", e);
        if (!cols)
            continue;
        cols.Bind({SqlValue::Text(name)});
        while (sqlite3_step(cols.get()) == SQLITE_ROW)
            info.columns.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(cols.get(), 0)));
        m_tables[name] = std::move(info);
    }
    return true;
}

// The pointer leads into m_tables and holds only while the caller keeps the mutex and does not
// reload the map. Names are compared exactly, including case.
const TableInfo* Database::TableLocked(const std::string& name) const
{
    auto it = m_tables.find(name);
    return it == m_tables.end() ? nullptr : &it->second;
}

// Returns a copy, because a pointer into the map could dangle once the lock is released.
std::optional<TableInfo> Database::Table(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const TableInfo* t = TableLocked(name);
    if (t == nullptr)
        return std::nullopt;
    return *t;
}

bool Database::Exec(const std::string& sql, std::string* err)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_db == nullptr) {
        if (err != nullptr)
            *err = "database not open";
        return false;
    }
    char* msg = nullptr;
    bool ok = sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &msg) == SQLITE_OK;
    if (!ok && err != nullptr)
        *err = msg ? msg : "exec failed";
    sqlite3_free(msg);
    // Reloads the map even after a failure: sqlite3_exec runs the statements one by one, so
    // earlier ones may already have created or dropped tables.
    LoadTablesLocked(nullptr);
    return ok;
}

// Wraps the values in the record JSON and goes through AddRecords, so the same checks apply. The
// mutex is not taken here, because AddRecords locks it and a std::mutex cannot be locked twice by
// one thread. An empty map is refused there as an empty record.
bool Database::Insert(const std::string& table, const std::map<std::string, std::string>& values, std::string* err)
{
    Json doc = {{"table", table}, {"record", Json::array({Json::object()})}};
    for (const auto& [k, v] : values)
        doc["record"][0][k] = v;
    std::string e;
    bool ok = AddRecords(doc.dump(), std::string(), e);
    if (!ok && err != nullptr)
        *err = e;
    return ok;
}

// Also gives -1 when the database is closed or the count cannot be read, so 0 means a table that
// is really empty.
int64_t Database::Count(const std::string& table)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const TableInfo* t = m_db ? TableLocked(table) : nullptr;
    if (t == nullptr)
        return -1;
    std::string e;
    Stmt st(m_db, "SELECT COUNT(*) FROM " + QuoteName(t->name), e);
    if (!st || sqlite3_step(st.get()) != SQLITE_ROW)
        return -1;
    return sqlite3_column_int64(st.get(), 0);
}

// The map sorts tables by name and the query sorts rows by rowid, which makes two dumps
// comparable. Each row is one line holding a JSON array, such as [1,"a"].
std::string Database::Dump()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string out;
    if (m_db == nullptr)
        return out;
    // Read the table list afresh: a dump must also show tables made behind the site's back.
    LoadTablesLocked(nullptr);
    for (const auto& [name, info] : m_tables) {
        out += "table " + name + "\n";
        std::string e;
        Stmt st(m_db, "SELECT * FROM " + QuoteName(name) + " ORDER BY rowid", e);
        if (!st)
            continue;
        while (sqlite3_step(st.get()) == SQLITE_ROW) {
            int n = sqlite3_column_count(st.get());
            Json row = Json::array();
            for (int c = 0; c < n; ++c)
                row.push_back(ColumnJson(st.get(), c));
            // Bytes that are not valid UTF-8 are replaced; the default handler of dump would throw
            // on them.
            out += row.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
        }
    }
    return out;
}

// Translates fields, condition and order first, then assembles one SELECT. Empty parameters are
// allowed except for the table: they mean all columns, no condition, rowid order, no limit and no
// offset.
bool Database::Find(const FindQuery& q, std::string& json, std::string& err)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const TableInfo* t = m_db ? TableLocked(q.table) : nullptr;
    if (t == nullptr) {
        err = "unknown table";
        return false;
    }
    std::vector<std::string> fields;
    if (!TranslateFields(*t, q.field, fields, err))
        return false;
    SqlPiece where;
    if (!q.where.empty() && !TranslateWhere(*t, q.where, where, err))
        return false;
    std::string order;
    if (!q.order.empty() && !TranslateOrder(*t, q.order, order, err))
        return false;
    // SQLite reads a negative LIMIT as no limit, so the same statement serves queries with and
    // without one.
    int64_t limit = -1, begin = 0;
    if (!q.limit.empty() && !ParseCount(q.limit, limit)) {
        err = "limit is not a number";
        return false;
    }
    if (!q.begin.empty() && !ParseCount(q.begin, begin)) {
        err = "begin is not a number";
        return false;
    }

    std::string sql = "SELECT ";
    for (size_t i = 0; i < fields.size(); ++i)
        sql += (i ? ", " : "") + QuoteName(fields[i]);
    sql += " FROM " + QuoteName(t->name);
    if (!where.sql.empty())
        sql += " WHERE " + where.sql;
    sql += order.empty() ? " ORDER BY rowid" : " ORDER BY " + order;
    // These two placeholders come last in the text, so their values are appended after those of
    // the condition. With limit "20" and begin "40" the query skips 40 rows and returns rows 41 to
    // 60.
    sql += " LIMIT ? OFFSET ?";
    where.binds.push_back(SqlValue::Int(limit));
    where.binds.push_back(SqlValue::Int(begin));

    Stmt st(m_db, sql, err);
    if (!st || !st.Bind(where.binds)) {
        // A failed prepare has filled err already, a failed bind has not.
        if (err.empty())
            err = "bind failed";
        return false;
    }
    Json rows = Json::array();
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        Json row = Json::object();
        int n = sqlite3_column_count(st.get());
        for (int c = 0; c < n; ++c)
            row[sqlite3_column_name(st.get(), c)] = ColumnJson(st.get(), c);
        rows.push_back(std::move(row));
    }
    // The loop also ends on an error. json is set only after SQLITE_DONE, so a query that breaks
    // off never passes for a shorter result.
    if (rc != SQLITE_DONE) {
        err = std::string("query: ") + sqlite3_errmsg(m_db);
        return false;
    }
    json = rows.dump(-1, ' ', false, Json::error_handler_t::replace);
    return true;
}

// Writes all records or none: each early return inside the loop destroys tx, which rolls back the
// rows inserted so far. The JSON is checked before the mutex is taken, so malformed data does not
// hold up other callers.
bool Database::AddRecords(const std::string& data, const std::string& ip, std::string& err)
{
    Json doc;
    std::string tableName;
    if (!ReadRecordJson(data, doc, tableName, err))
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    const TableInfo* t = m_db ? TableLocked(tableName) : nullptr;
    if (t == nullptr) {
        err = "unknown table";
        return false;
    }
    // Declared after the lock, so it is destroyed first and a rollback still runs under the mutex.
    Transaction tx(m_db);
    if (!tx.Ok()) {
        err = "cannot begin";
        return false;
    }
    // Records may name different columns, so each one gets its own column list and statement.
    for (const Json& row : doc["record"]) {
        std::string cols, marks;
        std::vector<SqlValue> values;
        bool hasIp = false;
        for (auto it = row.begin(); it != row.end(); ++it) {
            if (!t->Has(it.key())) {
                err = "unknown column";
                return false;
            }
            SqlValue v;
            if (!JsonToValue(it.value(), v)) {
                err = "a record value must be a text, a number, a boolean or null";
                return false;
            }
            // An "ip" given in the record wins over the sender's address, even when its value is
            // null.
            hasIp = hasIp || it.key() == "ip";
            cols += (values.empty() ? "" : ", ") + QuoteName(it.key());
            marks += values.empty() ? "?" : ", ?";
            values.push_back(std::move(v));
        }
        // "&ip=1": the server notes the sender's address where the table keeps one.
        if (!ip.empty() && !hasIp && t->Has("ip")) {
            // The leading comma is right because a record has at least one member.
            cols += ", " + QuoteName("ip");
            marks += ", ?";
            values.push_back(SqlValue::Text(ip));
        }
        Stmt st(m_db, "INSERT INTO " + QuoteName(t->name) + " (" + cols + ") VALUES (" + marks + ")", err);
        if (!st || !st.Bind(values) || !StepDone(m_db, st, err))
            return false;
    }
    if (!tx.Commit()) {
        err = "commit failed";
        return false;
    }
    return true;
}

// Checks the table name, then hands over the unchanged text, which AddRecords parses again. An
// empty address means that no "ip" column is filled in.
bool Database::AddRecordsTo(const std::string& table, const std::string& data, std::string& err)
{
    Json doc;
    std::string tableName;
    if (!ReadRecordJson(data, doc, tableName, err))
        return false;
    if (tableName != table) {
        err = "this endpoint takes records of " + table + " only";
        return false;
    }
    return AddRecords(data, std::string(), err);
}

// Runs a single UPDATE, which SQLite applies completely or not at all, so no explicit transaction
// is needed. A condition that matches no row still counts as success.
bool Database::UpdateRecords(const std::string& data, std::string& err)
{
    Json doc;
    std::string tableName;
    if (!ReadRecordJson(data, doc, tableName, err))
        return false;
    auto w = doc.find("where");
    // A condition made only of blanks passes this test and is refused by TranslateWhere.
    if (w == doc.end() || !w->is_string() || w->get<std::string>().empty()) {
        err = "update needs a \"where\" condition";
        return false;
    }
    if (doc["record"].size() != 1) {
        err = "update takes one record";
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    const TableInfo* t = m_db ? TableLocked(tableName) : nullptr;
    if (t == nullptr) {
        err = "unknown table";
        return false;
    }
    SqlPiece where;
    if (!TranslateWhere(*t, w->get<std::string>(), where, err))
        return false;
    std::string sets;
    std::vector<SqlValue> values;
    const Json& row = doc["record"][0];
    for (auto it = row.begin(); it != row.end(); ++it) {
        if (!t->Has(it.key())) {
            err = "unknown column";
            return false;
        }
        SqlValue v;
        if (!JsonToValue(it.value(), v)) {
            err = "a record value must be a text, a number, a boolean or null";
            return false;
        }
        sets += (values.empty() ? "" : ", ") + QuoteName(it.key()) + " = ?";
        values.push_back(std::move(v));
    }
    // Placeholders are numbered from left to right and SET stands before WHERE, so the new values
    // go first. A record {"play": 3} with the condition user='a' binds 3, then a.
    values.insert(values.end(), where.binds.begin(), where.binds.end());
    Stmt st(m_db, "UPDATE " + QuoteName(t->name) + " SET " + sets + " WHERE " + where.sql, err);
    return st && st.Bind(values) && StepDone(m_db, st, err);
}

// The received SQL is never run. MatchUpsert takes it apart into names and rows, and a new
// statement in SQLite's syntax is built from them.
bool Database::RunUpsert(const std::string& sql, std::string& err)
{
    Upsert up;
    if (!MatchUpsert(sql, up, err))
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    const TableInfo* t = m_db ? TableLocked(up.table) : nullptr;
    if (t == nullptr) {
        err = "unknown table";
        return false;
    }
    // MatchUpsert has compared the names with a fixed list; this checks them against the tables of
    // the open database too.
    for (const std::string& c : up.columns) {
        if (!t->Has(c)) {
            err = "unknown column";
            return false;
        }
    }
    std::string cols, marks, keys, sets;
    for (const std::string& c : up.columns) {
        cols += (cols.empty() ? "" : ", ") + QuoteName(c);
        marks += marks.empty() ? "?" : ", ?";
    }
    for (const std::string& k : up.keys)
        keys += (keys.empty() ? "" : ", ") + QuoteName(k);
    for (const std::string& u : up.updates)
        sets += (sets.empty() ? "" : ", ") + QuoteName(u) + " = excluded." + QuoteName(u);
    // In SQLite "excluded" is the row that could not be inserted, so it plays the part of MySQL's
    // VALUES(c). Preparing fails unless a unique index or primary key covers exactly the key
    // columns.
    std::string text = "INSERT INTO " + QuoteName(t->name) + " (" + cols + ") VALUES (" + marks + ") ON CONFLICT (" +
                       keys + ") DO UPDATE SET " + sets;
    Transaction tx(m_db);
    if (!tx.Ok()) {
        err = "cannot begin";
        return false;
    }
    Stmt st(m_db, text, err);
    if (!st)
        return false;
    for (const std::vector<SqlValue>& row : up.rows) {
        // One statement serves all rows. It has to be reset after each step, or SQLite refuses new
        // bindings.
        sqlite3_reset(st.get());
        sqlite3_clear_bindings(st.get());
        if (!st.Bind(row) || !StepDone(m_db, st, err))
            return false;
    }
    if (!tx.Commit()) {
        err = "commit failed";
        return false;
    }
    return true;
}

}  // namespace olvar::site
