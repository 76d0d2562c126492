/*
 * Translates the small MySQL dialect of requests into pieces that SiteDb puts into SQLite
 * statements. Tokenize cuts a text into tokens, a Reader walks over them, and the Translate
 * functions and MatchUpsert accept only the grammar they know. Column names are checked against a
 * TableInfo and quoted; literals of a condition become "?" with their values collected in the same
 * order. Each function returns false with a text in err at the first mismatch, and output written
 * up to then must not be used.
 */
#include "tools/olvar-site/SiteSql.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace olvar::site {

namespace {

// Bounds against texts built to exhaust the parser or SQLite's placeholder limit.
constexpr size_t kMaxText = 256 * 1024;
// Counts the values of the condition alone; SiteDb adds its own for LIMIT and OFFSET or for the
// SET list.
constexpr size_t kMaxBinds = 20000;
// Expr calls itself for each open parenthesis, so this also bounds the use of the stack.
constexpr int kMaxDepth = 16;
constexpr size_t kMaxUpsertRows = 5000;

enum class Tok { End, Ident, Number, String, Punct };

struct Token
{
    Tok type = Tok::End;
    std::string text;  // identifier, number digits, decoded string, or the punctuation
    // Byte offset in the source text, for error messages.
    size_t pos = 0;
};

bool IsIdentStart(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Folds ASCII letters only, independent of the locale. It serves keywords; table and column names
// are compared exactly.
bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 32);
        if (x != y)
            return false;
    }
    return true;
}

// Splits the text into tokens; comments, double-quoted texts, backticks and any
// other character are refused here already.
bool Tokenize(std::string_view s, std::vector<Token>& out, std::string& err)
{
    if (s.size() > kMaxText) {
        err = "text too long";
        return false;
    }
    size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++i;
            continue;
        }
        Token t;
        t.pos = i;
        if (IsIdentStart(c)) {
            size_t j = i;
            while (j < s.size() && (IsIdentStart(s[j]) || IsDigit(s[j])))
                ++j;
            t.type = Tok::Ident;
            t.text = std::string(s.substr(i, j - i));
            i = j;
        } else if (IsDigit(c)) {
            size_t j = i;
            while (j < s.size() && IsDigit(s[j]))
                ++j;
            // A point belongs to the number only when a digit follows. "1.5" is one token, while
            // "1." ends after the 1 and then fails on the point.
            if (j + 1 < s.size() && s[j] == '.' && IsDigit(s[j + 1])) {
                ++j;
                while (j < s.size() && IsDigit(s[j]))
                    ++j;
            }
            // A letter directly after the digits, as in "12abc" or "1e5", is refused here and not
            // split into a number and a name.
            if (j < s.size() && IsIdentStart(s[j])) {
                err = "bad number at " + std::to_string(i);
                return false;
            }
            t.type = Tok::Number;
            t.text = std::string(s.substr(i, j - i));
            i = j;
        } else if (c == '\'') {
            // MySQL string literal: '' and backslash escapes.
            size_t j = i + 1;
            bool closed = false;
            while (j < s.size()) {
                char d = s[j];
                if (d == '\'') {
                    // A doubled quote stands for one quote inside the text, so 'it''s' gives it's.
                    // A single quote ends the literal.
                    if (j + 1 < s.size() && s[j + 1] == '\'') {
                        t.text += '\'';
                        j += 2;
                        continue;
                    }
                    closed = true;
                    ++j;
                    break;
                }
                if (d == '\\' && j + 1 < s.size()) {
                    char e = s[j + 1];
                    switch (e) {
                    case 'n': t.text += '\n'; break;
                    case 'r': t.text += '\r'; break;
                    case 't': t.text += '\t'; break;
                    case '%':
                    case '_':
                        // As in MySQL these keep their backslash, for LIKE to see.
                        t.text += '\\';
                        t.text += e;
                        break;
                    case '0':
                        err = "NUL in text at " + std::to_string(j);
                        return false;
                    default: t.text += e; break;
                    }
                    j += 2;
                    continue;
                }
                if (d == '\0') {
                    err = "NUL in text at " + std::to_string(j);
                    return false;
                }
                t.text += d;
                ++j;
            }
            if (!closed) {
                err = "unterminated text at " + std::to_string(i);
                return false;
            }
            t.type = Tok::String;
            i = j;
        } else {
            // The two-character operators must come first, since the first match wins: otherwise
            // "<=" would be read as "<" and "=".
            static const char* const kPuncts[] = {"<=", ">=", "<>", "!=", "(", ")", ",", ";", "=", "<", ">", "-"};
            std::string_view rest = s.substr(i);
            // Has to be tested before the list, where a single "-" would match and a comment would
            // pass as two minus signs.
            if (rest.substr(0, 2) == "--") {
                err = "comment at " + std::to_string(i);
                return false;
            }
            for (const char* p : kPuncts) {
                std::string_view pv(p);
                if (rest.substr(0, pv.size()) == pv) {
                    t.type = Tok::Punct;
                    t.text = std::string(pv);
                    break;
                }
            }
            if (t.type != Tok::Punct) {
                err = "unexpected character at " + std::to_string(i);
                return false;
            }
            i += t.text.size();
        }
        out.push_back(std::move(t));
    }
    // The closing End token means the list is never empty, which Reader relies on when it computes
    // the last index.
    Token end;
    end.pos = s.size();
    out.push_back(end);
    return true;
}

// A cursor over the tokens. The Take methods move on only when the token matches, so alternatives
// can be tried one after another without stepping back. It keeps a reference, so the token vector
// must outlive it and stay unchanged.
class Reader
{
public:
    explicit Reader(const std::vector<Token>& tokens) : m_tokens(tokens) {}

    const Token& Peek(size_t ahead = 0) const
    {
        // Looking past the end yields the End token again, so callers need no bounds check.
        size_t k = std::min(m_pos + ahead, m_tokens.size() - 1);
        return m_tokens[k];
    }
    // The returned reference points into the token vector and stays valid after moving on. The
    // cursor never passes the End token.
    const Token& Next()
    {
        const Token& t = Peek();
        if (m_pos < m_tokens.size() - 1)
            ++m_pos;
        return t;
    }
    bool AtEnd() const { return Peek().type == Tok::End; }
    bool IsKeyword(std::string_view kw, size_t ahead = 0) const
    {
        const Token& t = Peek(ahead);
        return t.type == Tok::Ident && EqualsNoCase(t.text, kw);
    }
    bool IsPunct(std::string_view p) const
    {
        return Peek().type == Tok::Punct && Peek().text == p;
    }
    bool TakeKeyword(std::string_view kw)
    {
        if (!IsKeyword(kw))
            return false;
        Next();
        return true;
    }
    bool TakePunct(std::string_view p)
    {
        if (!IsPunct(p))
            return false;
        Next();
        return true;
    }
    std::string Where() const { return " at " + std::to_string(Peek().pos); }

private:
    const std::vector<Token>& m_tokens;
    size_t m_pos = 0;
};

// A literal: 'text', a number, or a minus sign and a number.
bool ReadLiteral(Reader& r, SqlValue& v, std::string& err)
{
    // The tokenizer delivers the minus as a token of its own. It is accepted before a number only,
    // so -'a' is refused.
    bool negative = r.TakePunct("-");
    const Token& t = r.Peek();
    if (t.type == Tok::String && !negative) {
        v = SqlValue::Text(t.text);
        r.Next();
        return true;
    }
    if (t.type != Tok::Number) {
        err = "literal expected" + r.Where();
        return false;
    }
    // The sign goes in before the conversion, because -9223372036854775808 fits a 64-bit integer
    // while the same digits without the sign do not.
    std::string digits = (negative ? "-" : "") + t.text;
    r.Next();
    if (digits.find('.') == std::string::npos) {
        // strtoll reports overflow only through errno, which it does not clear on success. An
        // integer out of range, such as 9223372036854775808, falls through and becomes a double.
        errno = 0;
        long long n = std::strtoll(digits.c_str(), nullptr, 10);
        if (errno == 0) {
            v = SqlValue::Int(n);
            return true;
        }
    }
    v = SqlValue::Real(std::strtod(digits.c_str(), nullptr));
    return true;
}

// Recursive descent over the condition, with one method for each level: Expr for OR, Term for AND,
// Factor for parentheses, Predicate for one comparison. SQL is written while reading, so user='a'
// AND level IN (1,2) gives "user" = ? AND "level" IN (?,?) with the values a, 1 and 2. SQLite also
// binds AND tighter than OR, so no parentheses have to be added.
class WhereParser
{
public:
    WhereParser(const TableInfo& table, Reader& r, SqlPiece& out, std::string& err)
        : m_table(table), m_r(r), m_out(out), m_err(err)
    {
    }

    bool Expr(int depth)
    {
        // The outermost call has depth 0, so 16 nested parentheses pass and a 17th is refused.
        if (depth > kMaxDepth) {
            m_err = "nested too deeply" + m_r.Where();
            return false;
        }
        if (!Term(depth))
            return false;
        while (m_r.TakeKeyword("OR")) {
            m_out.sql += " OR ";
            if (!Term(depth))
                return false;
        }
        return true;
    }

private:
    bool Term(int depth)
    {
        if (!Factor(depth))
            return false;
        while (m_r.TakeKeyword("AND")) {
            m_out.sql += " AND ";
            if (!Factor(depth))
                return false;
        }
        return true;
    }

    bool Factor(int depth)
    {
        if (m_r.TakePunct("(")) {
            m_out.sql += "(";
            if (!Expr(depth + 1))
                return false;
            if (!m_r.TakePunct(")")) {
                m_err = "')' expected" + m_r.Where();
                return false;
            }
            m_out.sql += ")";
            return true;
        }
        return Predicate();
    }

    // Writes the "?" and stores its value together, which keeps placeholders and values in step.
    // Literals are never copied into the SQL text.
    bool Bind(Reader& r)
    {
        SqlValue v;
        if (!ReadLiteral(r, v, m_err))
            return false;
        if (m_out.binds.size() >= kMaxBinds) {
            m_err = "too many values";
            return false;
        }
        m_out.binds.push_back(std::move(v));
        m_out.sql += "?";
        return true;
    }

    bool Predicate()
    {
        const Token& col = m_r.Peek();
        if (col.type != Tok::Ident) {
            m_err = "column expected" + m_r.Where();
            return false;
        }
        // The exact, case-sensitive match means that only names of this table reach the SQL.
        if (!m_table.Has(col.text)) {
            m_err = "unknown column" + m_r.Where();
            return false;
        }
        m_out.sql += QuoteName(col.text);
        m_r.Next();

        // NOT is accepted only between the column and IN, BETWEEN or LIKE; the check further down
        // refuses it before a comparison operator.
        bool negated = m_r.TakeKeyword("NOT");
        if (negated)
            m_out.sql += " NOT";
        if (m_r.TakeKeyword("IN")) {
            if (!m_r.TakePunct("(")) {
                m_err = "'(' expected" + m_r.Where();
                return false;
            }
            m_out.sql += " IN (";
            // Reads at least one value, so an empty list "IN ()" is refused, and so is a comma
            // before the closing parenthesis.
            for (bool first = true;; first = false) {
                if (!first)
                    m_out.sql += ",";
                if (!Bind(m_r))
                    return false;
                if (m_r.TakePunct(","))
                    continue;
                if (m_r.TakePunct(")"))
                    break;
                m_err = "',' or ')' expected" + m_r.Where();
                return false;
            }
            m_out.sql += ")";
            return true;
        }
        if (m_r.TakeKeyword("BETWEEN")) {
            m_out.sql += " BETWEEN ";
            if (!Bind(m_r))
                return false;
            // This AND belongs to BETWEEN. Taking it here keeps Term from reading it as the link
            // to the next predicate.
            if (!m_r.TakeKeyword("AND")) {
                m_err = "AND expected" + m_r.Where();
                return false;
            }
            m_out.sql += " AND ";
            return Bind(m_r);
        }
        if (m_r.TakeKeyword("LIKE")) {
            // Bind alone would also accept a number, so the type is checked first.
            if (m_r.Peek().type != Tok::String) {
                m_err = "pattern expected" + m_r.Where();
                return false;
            }
            m_out.sql += " LIKE ";
            // MySQL's LIKE takes a backslash as its escape character.
            if (!Bind(m_r))
                return false;
            // SQLite has no escape character for LIKE unless one is named. Tokenize keeps the
            // backslash of \% and \_, so the pattern 'a\_%' finds texts that begin with "a_".
            m_out.sql += " ESCAPE '\\'";
            return true;
        }
        if (negated) {
            m_err = "IN, BETWEEN or LIKE expected" + m_r.Where();
            return false;
        }
        static const char* const kOps[] = {"=", "<>", "!=", "<", ">", "<=", ">="};
        for (const char* op : kOps) {
            // TakePunct compares whole tokens, so "<" does not match a "<=" token and the order of
            // this list does not matter.
            if (m_r.TakePunct(op)) {
                m_out.sql += std::string(" ") + op + " ";
                return Bind(m_r);
            }
        }
        m_err = "operator expected" + m_r.Where();
        return false;
    }

    const TableInfo& m_table;
    Reader& m_r;
    SqlPiece& m_out;
    std::string& m_err;
};

// Describes one accepted upsert: its columns in the expected order, the columns that identify a
// row, and those overwritten when the row exists.
struct UpsertShape
{
    const char* table;
    std::vector<std::string> columns;
    std::vector<std::string> keys;
    std::vector<std::string> updates;
};

// The three upserts the program sends: favourites, history and study progress.
const std::vector<UpsertShape>& UpsertShapes()
{
    // Built at the first call and kept until the program ends, so MatchUpsert may hold a pointer
    // to an entry.
    static const std::vector<UpsertShape> shapes = {
        {"dava_favor", {"user", "file", "play", "dateUpdate"}, {"user", "file"}, {"play", "dateUpdate"}},
        {"dava_hist", {"user", "file", "play", "dateUpdate"}, {"user", "file"}, {"play", "dateUpdate"}},
        {"user_study", {"user", "name", "book", "level", "file", "dateUpdate"}, {"user", "book", "level"},
         {"file", "dateUpdate"}},
    };
    return shapes;
}

// Reads a parenthesised list of at least one name. It does not check the names; MatchUpsert
// compares the whole list with the shape.
bool ReadNameList(Reader& r, std::vector<std::string>& names, std::string& err)
{
    if (!r.TakePunct("(")) {
        err = "'(' expected" + r.Where();
        return false;
    }
    for (;;) {
        if (r.Peek().type != Tok::Ident) {
            err = "column expected" + r.Where();
            return false;
        }
        names.push_back(r.Next().text);
        if (r.TakePunct(","))
            continue;
        if (r.TakePunct(")"))
            return true;
        err = "',' or ')' expected" + r.Where();
        return false;
    }
}

}  // namespace

SqlValue SqlValue::Text(std::string v)
{
    SqlValue x;
    x.kind = Kind::Text;
    x.s = std::move(v);
    return x;
}

SqlValue SqlValue::Int(int64_t v)
{
    SqlValue x;
    x.kind = Kind::Int;
    x.i = v;
    return x;
}

SqlValue SqlValue::Real(double v)
{
    SqlValue x;
    x.kind = Kind::Real;
    x.r = v;
    return x;
}

bool TableInfo::Has(std::string_view column) const
{
    return std::find(columns.begin(), columns.end(), column) != columns.end();
}

// Doubling an inner quote keeps it from ending the name: a"b becomes "a""b". The quotes also allow
// column names that are SQL keywords.
std::string QuoteName(std::string_view name)
{
    std::string q = "\"";
    for (char c : name) {
        if (c == '"')
            q += '"';
        q += c;
    }
    return q + "\"";
}

// Appends to out and does not clear it, so the caller passes a fresh piece. A blank condition is
// an error here; callers for whom it is optional test for the empty text first.
bool TranslateWhere(const TableInfo& table, std::string_view text, SqlPiece& out, std::string& err)
{
    std::vector<Token> tokens;
    if (!Tokenize(text, tokens, err))
        return false;
    Reader r(tokens);
    if (r.AtEnd()) {
        err = "empty condition";
        return false;
    }
    WhereParser p(table, r, out, err);
    if (!p.Expr(0))
        return false;
    // Expr stops at the first token it cannot use, so without this check trailing text such as a
    // second statement would be ignored silently.
    if (!r.AtEnd()) {
        err = "unexpected text" + r.Where();
        return false;
    }
    return true;
}

// Rebuilds the list from checked names, so "level desc, file" gives "level" DESC, "file". A text
// of blanks gives an empty result, for which Find falls back to rowid order.
bool TranslateOrder(const TableInfo& table, std::string_view text, std::string& out, std::string& err)
{
    std::vector<Token> tokens;
    if (!Tokenize(text, tokens, err))
        return false;
    Reader r(tokens);
    out.clear();
    while (!r.AtEnd()) {
        // A non-empty out means that a column came before, so a comma is due. After it a column
        // must follow, which refuses a trailing comma.
        if (!out.empty()) {
            if (!r.TakePunct(",")) {
                err = "',' expected" + r.Where();
                return false;
            }
            out += ", ";
        }
        const Token& col = r.Peek();
        if (col.type != Tok::Ident || !table.Has(col.text)) {
            err = "unknown column" + r.Where();
            return false;
        }
        out += QuoteName(col.text);
        r.Next();
        if (r.TakeKeyword("DESC"))
            out += " DESC";
        else if (r.TakeKeyword("ASC"))
            out += " ASC";
    }
    return true;
}

// Gives plain names, not quoted ones; Find quotes them when it builds the SELECT. Both "*" and an
// empty text stand for all columns of the table.
bool TranslateFields(const TableInfo& table, std::string_view text, std::vector<std::string>& out,
                     std::string& err)
{
    out.clear();
    size_t a = text.find_first_not_of(" \t\r\n");
    size_t b = text.find_last_not_of(" \t\r\n");
    // Has to be handled before Tokenize, which refuses the character "*".
    if (a != std::string_view::npos && text.substr(a, b - a + 1) == "*") {
        out = table.columns;
        return true;
    }
    std::vector<Token> tokens;
    if (!Tokenize(text, tokens, err))
        return false;
    Reader r(tokens);
    if (r.AtEnd()) {
        out = table.columns;
        return true;
    }
    while (!r.AtEnd()) {
        if (!out.empty() && !r.TakePunct(",")) {
            err = "',' expected" + r.Where();
            return false;
        }
        const Token& col = r.Peek();
        if (col.type != Tok::Ident || !table.Has(col.text)) {
            err = "unknown column" + r.Where();
            return false;
        }
        out.push_back(col.text);
        r.Next();
    }
    return true;
}

// Accepts INSERT INTO t (columns) VALUES (row), ... ON DUPLICATE KEY UPDATE c = VALUES(c), ...
// when table, columns and updates equal one of the fixed shapes. Only names and values leave this
// function, never SQL text.
bool MatchUpsert(std::string_view text, Upsert& out, std::string& err)
{
    std::vector<Token> tokens;
    if (!Tokenize(text, tokens, err))
        return false;
    Reader r(tokens);
    if (!r.TakeKeyword("INSERT") || !r.TakeKeyword("INTO")) {
        err = "INSERT INTO expected" + r.Where();
        return false;
    }
    if (r.Peek().type != Tok::Ident) {
        err = "table expected" + r.Where();
        return false;
    }
    std::string table = r.Next().text;
    const UpsertShape* shape = nullptr;
    // Exact comparison, including case, although the keywords around the name may be written in
    // either case.
    for (const UpsertShape& s : UpsertShapes())
        if (table == s.table)
            shape = &s;
    if (shape == nullptr) {
        err = "no upsert for this table";
        return false;
    }
    std::vector<std::string> columns;
    if (!ReadNameList(r, columns, err))
        return false;
    // The order counts too, because the values of a row are matched to the columns by position.
    if (columns != shape->columns) {
        err = "columns differ from the upsert of this table";
        return false;
    }
    if (!r.TakeKeyword("VALUES")) {
        err = "VALUES expected" + r.Where();
        return false;
    }
    out = Upsert();
    do {
        // Tested before a row is read, so 5000 rows pass and the next one is refused.
        if (out.rows.size() >= kMaxUpsertRows) {
            err = "too many rows";
            return false;
        }
        if (!r.TakePunct("(")) {
            err = "'(' expected" + r.Where();
            return false;
        }
        std::vector<SqlValue> row;
        for (;;) {
            SqlValue v;
            if (!ReadLiteral(r, v, err))
                return false;
            row.push_back(std::move(v));
            if (r.TakePunct(","))
                continue;
            if (r.TakePunct(")"))
                break;
            err = "',' or ')' expected" + r.Where();
            return false;
        }
        // RunUpsert binds each row to one placeholder per column, so a shorter or longer row must
        // not get through.
        if (row.size() != columns.size()) {
            err = "row of the wrong size" + r.Where();
            return false;
        }
        out.rows.push_back(std::move(row));
    } while (r.TakePunct(","));

    if (!r.TakeKeyword("ON") || !r.TakeKeyword("DUPLICATE") || !r.TakeKeyword("KEY") || !r.TakeKeyword("UPDATE")) {
        err = "ON DUPLICATE KEY UPDATE expected" + r.Where();
        return false;
    }
    std::vector<std::string> updates;
    do {
        if (r.Peek().type != Tok::Ident) {
            err = "column expected" + r.Where();
            return false;
        }
        std::string col = r.Next().text;
        // Both names must be the same: play = VALUES(play) passes, while play = VALUES(file) or a
        // literal is refused. That lets RunUpsert write each update as a plain copy from the new
        // row.
        if (!r.TakePunct("=") || !r.TakeKeyword("VALUES") || !r.TakePunct("(") || r.Peek().type != Tok::Ident ||
            r.Peek().text != col) {
            err = "c = VALUES(c) expected" + r.Where();
            return false;
        }
        r.Next();
        if (!r.TakePunct(")")) {
            err = "')' expected" + r.Where();
            return false;
        }
        updates.push_back(col);
    } while (r.TakePunct(","));
    // One closing semicolon is optional; whatever follows it fails the end check.
    r.TakePunct(";");
    if (!r.AtEnd()) {
        err = "unexpected text" + r.Where();
        return false;
    }
    if (updates != shape->updates) {
        err = "updated columns differ from the upsert of this table";
        return false;
    }
    out.table = table;
    out.columns = columns;
    // The statement itself does not name its key columns, so they come from the shape. RunUpsert
    // needs them for ON CONFLICT.
    out.keys = shape->keys;
    out.updates = updates;
    return true;
}

}  // namespace olvar::site
