/*
 * Checks a JSON document class that keeps values as their source text, together with its node
 * tree, its INI reader and its scrambled files. Trees come from Parse, ParseIni or the adders;
 * Serialize writes them back, and the tests compare exact bytes or let nlohmann::json judge the
 * output. A node holds scalar members and child nodes in two separate lists, each with a map by
 * name beside it. List searches find the first entry of a name, while the map may hold a later
 * one, and several tests pin down that difference. Tests about bounds and ownership depend on a
 * sanitizer build to notice bad reads, leaks and double frees.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/CBaseFile.h"
#include "foundation/CDornJson.h"
#include "tests/kit/TestKit.h"

using testkit::TempHome;

namespace {

// Passes the length explicitly, because the parser works on a counted buffer and needs no
// terminating zero.
CJsonNode* ParseText(CDornJson& doc, const std::string& text)
{
    return doc.Parse(text.data(), (int)text.size());
}

std::string Compact(CDornJson& doc, CJsonNode* node = nullptr)
{
    int len = 0;
    const char* out = doc.Serialize(node, &len, false);
    // Equal lengths mean the output is terminated by a zero and holds none inside. A null node
    // stands for the root.
    EXPECT_EQ((size_t)len, strlen(out));
    return std::string(out, (size_t)len);
}

std::string Pretty(CDornJson& doc, CJsonNode* node = nullptr)
{
    int len = 0;
    const char* out = doc.Serialize(node, &len, true);
    return std::string(out, (size_t)len);
}

}  // namespace

// ------------------------------------------------------------ parse / write

TEST(DornJson, TextsThatRoundTripExactly)
{
    // Compact sources whose members stand before their child nodes come back
    // byte for byte: escapes and number texts are kept as written.
    const char* cases[] = {
        "{}",
        "[]",
        "[1,2]",
        "{\"a\":\"x\",\"b\":{\"c\":1}}",
        "{\"s\":\"x\\\"y\"}",
        "{\"n\":007,\"f\":1.50,\"t\":true,\"z\":null}",
        "{\"u\":\"\\u4e2d\\n\\\\\",\"e\":\"\"}",
        "{\"q\":\"\\\\\\\\\",\"r\":\"end\"}",
        "[\"a\",\"b\",{\"k\":[1,2,[3]]},[]]",
    };
    for (const char* text : cases) {
        // A new document for each text, so nothing of one case can carry over into the next.
        CDornJson doc;
        ASSERT_NE(ParseText(doc, text), nullptr) << text;
        EXPECT_EQ(Compact(doc), text);
    }
}

TEST(DornJson, EmptyObjectAndNumberArray)
{
    CDornJson doc;
    CJsonNode* root = ParseText(doc, "  {  }");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->ChildCount() + root->ItemCount(), 0);

    // Parsing again replaces the former tree, so the root is taken from the new result instead of
    // reusing the old pointer.
    root = ParseText(doc, "[1, 2]");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetType(), BV_JSON_ARRAY);
    ASSERT_EQ(root->ItemCount(), 2);
    // Scalars in an array are items with an empty name, and their values stay text.
    EXPECT_EQ(root->Items()[0]->m_strValue, "1");
    EXPECT_EQ(root->Items()[1]->m_strValue, "2");
    EXPECT_EQ(root->Items()[1]->m_nType, BV_JSON_NUMBER);
    EXPECT_TRUE(root->Items()[0]->m_strName.empty());
}

TEST(DornJson, ValuesKeepTheirSourceText)
{
    CDornJson doc;
    CJsonNode* root = ParseText(doc, "{\"s\":\"x\\\"y\", \"n\": 007, \"f\": 1.50, \"t\": true, \"z\": null}");
    ASSERT_NE(root, nullptr);
    // GetString returns the text as it stood in the source. Turning escapes into characters is a
    // separate step, done by UnescapeText.
    EXPECT_EQ(root->GetString("s"), "x\\\"y");  // four characters, the backslash stays
    for (auto [name, text] : {std::pair{"n", "007"}, {"f", "1.50"}, {"t", "true"}, {"z", "null"}}) {
        CJsonItem* item = doc.GetItem(nullptr, name);
        ASSERT_NE(item, nullptr) << name;
        EXPECT_EQ(item->m_strValue, text);
        // true and null carry the number type as well: for the writer it means that the text goes
        // out without quotes.
        EXPECT_EQ(item->m_nType, BV_JSON_NUMBER);
    }
    EXPECT_EQ(Compact(doc), "{\"s\":\"x\\\"y\",\"n\":007,\"f\":1.50,\"t\":true,\"z\":null}");
}

TEST(DornJson, DuplicateNamesListFindsFirstMapHoldsLast)
{
    CDornJson doc;
    CJsonNode* root = ParseText(doc, "{\"a\":1,\"a\":2}");
    ASSERT_NE(root, nullptr);
    // GetItem walks the list from the front and finds 1. GetString asks the name map, where the
    // later member has taken the place of the first, and answers 2. Both members stay in the list
    // and are written.
    EXPECT_EQ(doc.GetItem(nullptr, "a")->m_strValue, "1");
    EXPECT_EQ(root->GetString("a"), "2");
    EXPECT_EQ(Compact(doc), "{\"a\":1,\"a\":2}");
}

TEST(DornJson, MembersAreWrittenBeforeChildNodes)
{
    CDornJson doc;
    ASSERT_NE(ParseText(doc, "{\"o\":{\"k\":1},\"s\":\"v\"}"), nullptr);
    // Members and children are in separate lists, so their relative order in the source is lost:
    // "o" stood first and is written last.
    EXPECT_EQ(Compact(doc), "{\"s\":\"v\",\"o\":{\"k\":1}}");
}

TEST(DornJson, PrettyLayoutIsExact)
{
    CDornJson doc;
    ASSERT_NE(ParseText(doc, "{\"a\":\"x\",\"b\":{\"c\":1}}"), nullptr);
    // The layout starts with a blank, indents by four spaces for each level and ends without a
    // line break.
    EXPECT_EQ(Pretty(doc), " {\n    \"a\": \"x\",\n    \"b\": {\n        \"c\": 1\n    }\n}");

    // a named node below the root is written as one complete object
    CJsonNode* b = doc.FindNode(nullptr, "b");
    // The extra braces keep the name: a bare "b": in front of the value would not be a JSON text
    // of its own.
    EXPECT_EQ(Compact(doc, b), "{\"b\":{\"c\":1}}");
    EXPECT_EQ(nlohmann::json::parse(Pretty(doc, b))["b"]["c"], 1);
}

TEST(DornJson, NestingLimit)
{
    // Writes one bracket more than the given number, as the outermost one counts as level 0.
    // nested(2049) thus has 2050 opening brackets and is the deepest text accepted, while
    // nested(2050) with 2051 is refused.
    auto nested = [](int levels) {
        return std::string((size_t)levels + 1, '[') + std::string((size_t)levels + 1, ']');
    };
    CDornJson doc;
    EXPECT_NE(ParseText(doc, nested(2049)), nullptr);
    EXPECT_EQ(ParseText(doc, nested(2050)), nullptr);
    // far deeper than the limit: refused without exhausting the stack
    EXPECT_EQ(ParseText(doc, nested(200000)), nullptr);
    // The same limit must hold when the depth comes from objects instead of arrays.
    std::string objects;
    for (int i = 0; i < 3000; ++i)
        objects += "{\"a\":";
    objects += "1" + std::string(3000, '}');
    EXPECT_EQ(ParseText(doc, objects), nullptr);
}

TEST(DornJson, NumberAddersAndFloatText)
{
    CDornJson doc;
    doc.AddItemFloat(nullptr, "x", 1.5);
    doc.AddItemInt(nullptr, "i", -7);
    doc.AddItemInt64(nullptr, "l", 1LL << 40);
    doc.AddItemFloat(nullptr, "nan", std::nan(""));
    // Floats are written with six decimals, so 1.5 becomes 1.500000. The shifted value is 2 to the
    // power of 40, beyond 32 bits. NaN has no form in JSON and is written as null.
    EXPECT_EQ(Compact(doc), "{\"x\":1.500000,\"i\":-7,\"l\":1099511627776,\"nan\":null}");
    EXPECT_EQ(doc.GetItem(nullptr, "x")->m_nType, BV_JSON_NUMBER);
}

TEST(DornJson, PlainTextsAreEscapedAndReadBackByAnotherParser)
{
    CDornJson doc;
    const std::string nasty = "quote\" back\\ nl\n tab\t ctl\x01 utf8 \xe4\xb8\xad";
    // The adders take plain text and escape both name and value, whereas Parse keeps text that is
    // already escaped.
    doc.AddItem(nullptr, "k\"ey", nasty.c_str());
    CJsonNode* arr = doc.AddNode(nullptr, "list", BV_JSON_ARRAY);
    // Array elements have no name, so null is passed.
    doc.AddItem(arr, nullptr, "in\"array");
    CJsonNode* obj = doc.AddNode(nullptr, "o", BV_JSON_OBJECT);
    (*obj)["n"] = 5;
    (*obj)["s"] = "a\\b";
    for (bool pretty : {false, true}) {
        int len = 0;
        const char* text = doc.Serialize(nullptr, &len, pretty);
        nlohmann::json j = nlohmann::json::parse(std::string(text, (size_t)len));
        EXPECT_EQ(j["k\"ey"], nasty);
        EXPECT_EQ(j["list"][0], "in\"array");
        EXPECT_EQ(j["o"]["n"], "5");  // created by the proxy: a string member
        EXPECT_EQ(j["o"]["s"], "a\\b");
    }
    // and our own parser gives the escaped form back, decodable to the text
    CDornJson again;
    std::string out = Compact(doc);
    ASSERT_NE(ParseText(again, out), nullptr);
    // Names stay escaped after parsing too. The member must therefore be looked up as k\"ey with
    // its backslash, and its value decoded before it equals the plain text.
    EXPECT_EQ(CDornJson::UnescapeText(again.GetRoot()->GetString("k\\\"ey")), nasty);
    // Writing parsed text again must not escape it a second time.
    EXPECT_EQ(Compact(again), out);
}

namespace {

// A random document whose arrays hold their scalars before nested values
// (the order our tree keeps).
nlohmann::json RandomJson(std::mt19937& rng, int depth)
{
    // Joins up to five pieces, chosen to need escaping, to span several bytes or to be ordinary.
    // None of them is a digit, which the object names below depend on.
    auto text = [&] {
        static const char* const parts[] = {"a", "Z", "\"", "\\", "\n", "\t", "\x01", "\xe4\xb8\xad", " ", "/"};
        std::string s;
        for (int n = (int)(rng() % 6); n > 0; --n)
            s += parts[rng() % 10];
        return s;
    };
    auto scalar = [&]() -> nlohmann::json {
        switch (rng() % 5) {
        case 0: return text();
        case 1: return (int64_t)(rng() % 2000000) - 1000000;
        case 2: return (rng() % 2) == 0;
        case 3: return nullptr;
        // Eighths are exact in binary and need at most three decimals, so comparing the values
        // after a trip through text is not disturbed by rounding.
        default: return (double)(rng() % 1000) / 8.0;
        }
    };
    bool array = rng() % 3 == 0;
    nlohmann::json out = array ? nlohmann::json::array() : nlohmann::json::object();
    // Gives up to four scalars and up to two nested values. At depth 0 there are no nested ones,
    // which ends the recursion.
    int scalars = (int)(rng() % 5), nested = depth > 0 ? (int)(rng() % 3) : 0;
    for (int i = 0; i < scalars + nested; ++i) {
        nlohmann::json v = i < scalars ? scalar() : RandomJson(rng, depth - 1);
        // An object name ends with the index i, and since the random pieces contain no digits, no
        // two names in one object can be equal. A duplicate would make the comparison with the
        // other parser ambiguous.
        if (array)
            out.push_back(v);
        else
            out[text() + std::to_string(i)] = v;
    }
    return out;
}

// Builds the same document through the adders.
void Build(CDornJson& doc, CJsonNode* node, const nlohmann::json& j)
{
    for (auto it = j.begin(); it != j.end(); ++it) {
        // key() may be called on an iterator over an object only, as the library throws for an
        // array. Array elements get a null name instead.
        std::string key = j.is_object() ? it.key() : std::string();
        const char* name = j.is_object() ? key.c_str() : nullptr;
        const nlohmann::json& v = it.value();
        if (v.is_structured()) {
            // AddNode returns the new child, which the recursion then fills.
            Build(doc, doc.AddNode(node, name, v.is_array() ? BV_JSON_ARRAY : BV_JSON_OBJECT), v);
        } else if (v.is_string()) {
            doc.AddItem(node, name, v.get<std::string>().c_str());
        } else if (v.is_number_integer()) {
            doc.AddItemInt64(node, name, v.get<int64_t>());
        } else if (v.is_boolean()) {
            // With the bool type the writer turns the text 1 into true and 0 into false.
            doc.AddItem(node, name, v.get<bool>() ? "1" : "0")->m_nType = BV_JSON_BOOL;
        } else if (v.is_null()) {
            // The type is changed after adding, because AddItem would otherwise leave a string and
            // null would be written in quotes.
            doc.AddItem(node, name, "null")->m_nType = BV_JSON_NUMBER;
        } else {
            doc.AddItem(node, name, v.dump().c_str())->m_nType = BV_JSON_NUMBER;
        }
    }
}

}  // namespace

TEST(DornJson, OracleAgreesOnGeneratedDocuments)
{
    // A fixed seed repeats the same documents on each run, so a failure can be reproduced.
    std::mt19937 rng(1234);
    for (int round = 0; round < 200; ++round) {
        nlohmann::json expect = RandomJson(rng, 4);
        CDornJson built;
        // The root starts out as an object and has to be retyped when the generated document is an
        // array.
        if (expect.is_array())
            built.GetRoot()->m_nType = BV_JSON_ARRAY;
        Build(built, built.GetRoot(), expect);
        for (bool pretty : {false, true}) {
            int len = 0;
            const char* text = built.Serialize(nullptr, &len, pretty);
            std::string out(text, (size_t)len);
            nlohmann::json got;
            ASSERT_NO_THROW(got = nlohmann::json::parse(out)) << out;
            EXPECT_EQ(got, expect) << out;
        }
        // the other parser's own output parses and writes back to the same values
        std::string theirs = expect.dump(round % 2 == 0 ? -1 : 2);
        CDornJson parsed;
        ASSERT_NE(ParseText(parsed, theirs), nullptr) << theirs;
        // Values are compared, not bytes, since the two writers may lay out and escape the same
        // document differently.
        EXPECT_EQ(nlohmann::json::parse(Compact(parsed)), expect) << theirs;
    }
}

TEST(DornJson, MalformedTextsNeverReadPastTheirLength)
{
    // Each text is copied into a buffer of exactly its length, so a read past
    // the end is caught by the sanitizer build.
    const char* cases[] = {
        "{", "[", "{\"", "{\"a", "{\"a\"", "{\"a\":", "{\"a\":\"", "{\"a\":\"x\\", "[\"\\",
        "{\"a\":1", "{]", "[}", "}}}", "]]", "{\"a\" : 1}", "{,}", "[,,,]", "{\"a\":{\"b\":",
        "  \t\r\n", "x{}", "\x80{}", "{\"a\":tr", "[1 ,2 ]",
    };
    for (const char* c : cases) {
        size_t n = strlen(c);
        std::vector<char> buf(c, c + n);
        CDornJson doc;
        // The result is not checked, as some of these texts may parse. What counts is that the
        // document can still be serialized afterwards.
        doc.Parse(buf.data(), (int)n);
        int len = 0;
        doc.Serialize(nullptr, &len, true);
        CDornJson ini;
        // The INI reader gets no length and needs a terminated string, hence the separate copy.
        std::string z(c);
        ini.ParseIni(z.c_str());
    }
    CDornJson doc;
    EXPECT_EQ(doc.Parse(nullptr, 10), nullptr);
    // With length 1 just the opening brace belongs to the text, so the closing one must not be
    // seen.
    EXPECT_EQ(doc.Parse("{}", 1), nullptr);
    EXPECT_EQ(ParseText(doc, "x{}"), nullptr);
    // a NUL ends the text
    const char withNul[] = {'{', '"', 'a', '"', ':', '1', '}', 0, '{', 'x'};
    // sizeof counts all ten bytes, but the text ends at the zero after the closing brace. The two
    // bytes behind it are not treated as trailing garbage.
    ASSERT_NE(doc.Parse(withNul, (int)sizeof(withNul)), nullptr);
    EXPECT_EQ(doc.GetRoot()->GetString("a"), "1");
}

TEST(DornJson, CutOffOrTrailingTextIsRefused)
{
    // Every entry either ends while something is still open or goes on after the document is
    // complete. In "[[[]]", for example, three brackets open and two close.
    const char* refused[] = {
        "{\"a\": [1, 2",          // inside an array
        "{\"a\":1",               // inside the outer object
        "{\"a\":{\"b\":1}",       // an inner object closed, the outer not
        "{\"a\":\"x",             // inside a string value
        "{\"a\":\"x\\\"}",        // the last quote is escaped
        "[\"a\",\"b",            // inside an array string
        "{\"a\":[1,2}",           // a wrong bracket closes the array only
        "[[[]]",
        "{\"a\":1}x",             // trailing garbage
        "{\"a\":1}}",
        "{\"a\":1},",
        "[1,2] [3]",              // two documents
    };
    for (const char* text : refused) {
        CDornJson doc;
        EXPECT_EQ(ParseText(doc, text), nullptr) << text;
    }
    // Blanks, tabs and line breaks after the closing bracket are allowed.
    const char* accepted[] = {"{\"a\":1}\r\n  ", "[1,2]\t", "{\"a\":[1,2]}"};
    for (const char* text : accepted) {
        CDornJson doc;
        EXPECT_NE(ParseText(doc, text), nullptr) << text;
    }
}

TEST(DornJson, BlanksAroundColonFollowTheScannerRule)
{
    CDornJson doc;
    ASSERT_NE(ParseText(doc, "{\"a\" : 1}"), nullptr);
    // With a blank in front of the colon, the value text begins at the colon itself.
    EXPECT_EQ(doc.GetRoot()->GetString("a"), ": 1");
}

TEST(DornJson, SeededMutationsNeverCrash)
{
    const std::string seed =
        "{\"name\":\"v\\\"al\",\"n\":[1,2,{\"x\":true,\"y\":null}],\"o\":{\"k\":\"\\u4e2d\",\"e\":[]}}";
    std::mt19937 rng(42);
    // The explicit zero at the end is meant to be chosen too: sizeof minus one leaves out just the
    // terminator that the literal adds.
    const char alphabet[] = "{}[]\",:\\ ax0\n\x80\x00";
    for (int round = 0; round < 3000; ++round) {
        std::string text = seed;
        int edits = 1 + (int)(rng() % 8);
        // Stops when the text has become empty, as the position is taken modulo its size and a
        // size of 0 would divide by zero.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            size_t pos = rng() % text.size();
            switch (rng() % 3) {
            case 0: text[pos] = alphabet[rng() % (sizeof(alphabet) - 1)]; break;
            // Up to four characters are removed; erase shortens the count itself when fewer are
            // left.
            case 1: text.erase(pos, 1 + rng() % 4); break;
            default: text.insert(pos, 1, alphabet[rng() % (sizeof(alphabet) - 1)]); break;
            }
        }
        // Cuts the text at a random length from 0 to its full size, so endings in the middle of a
        // token are covered.
        text.resize(rng() % (text.size() + 1));
        // A buffer of exactly the text's size, without a terminator, exposes a read past the end.
        std::vector<char> buf(text.begin(), text.end());
        CDornJson doc;
        // Refusing a mutated text is a correct outcome; only accepted ones go on to the writer.
        if (doc.Parse(buf.data(), (int)buf.size()) == nullptr)
            continue;
        int len = 0;
        const char* out = doc.Serialize(nullptr, &len, rng() % 2 == 0);
        ASSERT_EQ((size_t)len, strlen(out));
        CDornJson back;
        // The output is parsed once more without judging the result: the parser just has to
        // survive what the writer made of damaged input.
        back.Parse(out, len);
    }
}

// ------------------------------------------------------------------- INI

TEST(DornJson, IniSectionsAndKeys)
{
    CDornJson doc;
    doc.ParseIni("[main]\r\nwidth = 10\r\n; a comment\r\nname=a=b\r\n");
    CJsonNode* main = doc.FindNode(nullptr, "main");
    ASSERT_NE(main, nullptr);
    // The comment line gives no member. In "name=a=b" the first equals sign splits, so the rest
    // belongs to the value, and the blanks around "width = 10" are dropped.
    EXPECT_EQ(main->ItemCount(), 2);
    EXPECT_EQ(main->GetString("width"), "10");
    EXPECT_EQ(main->GetString("name"), "a=b");
    // INI values are strings even when they look like numbers, and are written in quotes.
    EXPECT_EQ(main->FindItem("width")->m_nType, BV_JSON_STRING);

    // keys before a header, short lines and a repeated header
    CDornJson more;
    // Here k=v stands before any header and is dropped, and "ab" is skipped. The second [s]
    // returns to the first section, where z is appended and x is changed from 1 to 4 in its old
    // place.
    more.ParseIni("k=v\nab\n[s]\nx=1\n[t]\ny=2\n[s]\nz=3\nx=4\n");
    CJsonNode* s = more.FindNode(nullptr, "s");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(more.GetRoot()->ItemCount(), 0);
    EXPECT_EQ(more.GetRoot()->ChildCount(), 2);
    EXPECT_EQ(s->GetString("z"), "3");  // the repeated header continues the section
    EXPECT_EQ(s->GetString("x"), "4");
    EXPECT_EQ(Compact(more), "{\"s\":{\"x\":\"4\",\"z\":\"3\"},\"t\":{\"y\":\"2\"}}");
    // Blanks, carriage returns and line feeds go from the end, but only blanks go from the front,
    // so the leading tab stays.
    EXPECT_EQ(CDornJson::TrimLine("  \ta b \r\n \r"), "\ta b");
}

// ------------------------------------------------------------- load / save

TEST(DornJson, SaveAndLoadThroughScrambledFiles)
{
    TempHome home;
    std::string path = home.AppFolder() + "state.json";
    CDornJson doc;
    ASSERT_NE(ParseText(doc, "{\"a\":\"x\",\"b\":{\"c\":1,\"d\":[1,2]}}"), nullptr);
    int len = doc.SaveFile(path.c_str(), true);
    // The return value is the length of the text that was written.
    EXPECT_EQ(len, (int)Pretty(doc).size());
    std::string disk = testkit::ReadFile(path);
    ASSERT_FALSE(disk.empty());
    // The first byte on disk is the first byte of the text combined with the key by exclusive or,
    // so applying the key again gives it back.
    EXPECT_EQ((char)(disk[0] ^ kScrambleKey), ' ');  // pretty output begins with a blank

    CDornJson back;
    ASSERT_NE(back.LoadFile(path.c_str()), nullptr);
    EXPECT_EQ(Compact(back), Compact(doc));
    EXPECT_EQ(back.GetPath(), path);
    // without a path the loaded one is used again
    EXPECT_GT(back.SaveFile(nullptr, false), 0);
    // Reads the file back through CBaseFile instead of the JSON class, so the stored text itself
    // is compared.
    EXPECT_EQ(CBaseFile(path.c_str(), true, -1).GetData(), Compact(doc));
}

TEST(DornJson, FailedSaveKeepsThePreviousFile)
{
    TempHome home;
    std::string path = home.AppFolder() + "state.json";
    CDornJson doc;
    doc.AddItem(nullptr, "v", "1");
    ASSERT_GT(doc.SaveFile(path.c_str(), false), 0);
    // A directory under the temporary name makes it impossible to write that file. The save then
    // fails before the real file is touched.
    ASSERT_EQ(mkdir((path + ".tmp").c_str(), 0755), 0);
    doc.AddItem(nullptr, "w", "2");
    EXPECT_EQ(doc.SaveFile(path.c_str(), false), -1);
    CDornJson back;
    ASSERT_NE(back.LoadFile(path.c_str()), nullptr);
    // The document in memory has a second member by now, but the file still holds the state of the
    // last successful save.
    EXPECT_EQ(Compact(back), "{\"v\":\"1\"}");
}

TEST(DornJson, LoadAndSaveRefuseShortOrMissingPaths)
{
    TempHome home;
    CDornJson doc;
    EXPECT_EQ(doc.LoadFile(nullptr), nullptr);
    EXPECT_EQ(doc.LoadFile("a"), nullptr);
    EXPECT_EQ(doc.LoadFile((home.AppFolder() + "missing.json").c_str()), nullptr);
    EXPECT_NE(doc.GetRoot(), nullptr);  // the root stays usable
    CDornJson fresh;
    // Without a path there is nothing to fall back on, as this document was not loaded from a
    // file.
    EXPECT_EQ(fresh.SaveFile(nullptr, false), -1);
    EXPECT_EQ(fresh.SaveFile("x", false), -1);
}

// ---------------------------------------------------------- tree edits

TEST(DornJson, FindRemoveAndClear)
{
    CDornJson doc;
    ASSERT_NE(ParseText(doc, "{\"id\":\"r\",\"a\":{\"x\":\"1\",\"b\":{\"y\":\"2\"}},\"c\":[{\"t\":\"z\"}]}"), nullptr);
    // The last argument asks for a search through all levels; with false, only direct children are
    // considered and "b" is not found.
    CJsonNode* b = doc.FindNode(nullptr, "b", nullptr, true);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(doc.FindNode(nullptr, "b", nullptr, false), nullptr);
    // Without a name, a node is found by the value of one of its members: "z" is held by the
    // unnamed object inside the array "c".
    EXPECT_EQ(doc.FindNode(nullptr, nullptr, "z", true), doc.GetRoot()->FindNode("c")->Children()[0]);
    EXPECT_EQ(doc.FindNode(nullptr, nullptr, nullptr, true), nullptr);
    EXPECT_EQ(doc.FindItem(doc.GetRoot(), "y", true)->m_strValue, "2");
    EXPECT_EQ(doc.FindItem(doc.GetRoot(), "y", false), nullptr);

    // Removing deletes the node with everything below it, so b must not be used after this line.
    EXPECT_EQ(doc.RemoveNode(b), 1);
    EXPECT_EQ(doc.FindNode(nullptr, "b", nullptr, true), nullptr);
    EXPECT_EQ(Compact(doc), "{\"id\":\"r\",\"a\":{\"x\":\"1\"},\"c\":[{\"t\":\"z\"}]}");
    EXPECT_EQ(doc.RemoveNode(nullptr), -1);

    // Clear empties the document but leaves a usable root, to which members can be added at once.
    EXPECT_EQ(doc.Clear(), 1);
    EXPECT_EQ(Compact(doc), "{}");
    doc.AddItem(nullptr, "k", "v");
    EXPECT_EQ(Compact(doc), "{\"k\":\"v\"}");
}

TEST(JsonNode, MapReadersAndConversions)
{
    CJsonNode node("n");
    node.SetItem("f", "2.5");
    node.SetItem("bad", "abc");
    // A missing name cannot be told apart from an empty value here, and as a float it reads as 0.
    EXPECT_EQ(node.GetString("missing"), "");
    EXPECT_EQ(node.GetFloat("missing"), 0.0f);
    EXPECT_EQ(node.GetFloat("f"), 2.5f);
    EXPECT_EQ(node.GetFloat("bad"), 0.0f);
    struct Case { const char* text; int value; };
    // Leading blanks and a sign are accepted and reading stops at the first character that does
    // not fit, so "1.5" gives 1. Values beyond the range are held at the limits of int instead of
    // wrapping.
    for (Case c : {Case{"12abc", 12}, {"1.5", 1}, {"abc", 0}, {"", 0}, {"  -42", -42},
                   {"99999999999", 2147483647}, {"-99999999999", -2147483647 - 1}}) {
        CJsonItem item("x", c.text, BV_JSON_NUMBER);
        EXPECT_EQ(item.ToInt(), c.value) << c.text;
    }
    // The static form takes a null item, so the result of a failed search can be passed on
    // directly.
    EXPECT_EQ(CJsonItem::ToInt(nullptr), 0);
}

TEST(JsonNode, ProxyAssignmentKeepsOrSetsTheType)
{
    CDornJson doc;
    ASSERT_NE(ParseText(doc, "{\"num\":3}"), nullptr);
    CJsonNode* root = doc.GetRoot();
    (*root)["n"] = 5;
    (*root)["num"] = 4;
    // The existing member keeps its number type and is written as 4 without quotes, while the
    // newly created one is a string.
    EXPECT_EQ(Compact(doc), "{\"num\":4,\"n\":\"5\"}");
    EXPECT_EQ((*root)["n"].ToString(), "5");
    EXPECT_EQ((*root)["none"].ToString(), "");
}

TEST(JsonNode, SetItemChangesTheFirstOfTwo)
{
    CDornJson doc;
    ASSERT_NE(ParseText(doc, "{\"a\":\"1\",\"a\":\"2\"}"), nullptr);
    CJsonItem* item = doc.GetRoot()->SetItem("a", "9");
    // SetItem changes the first member in the list and returns it, even though the name map held
    // the second one.
    EXPECT_EQ(item, doc.GetRoot()->Items()[0]);
    // The map must follow the change. Before the call this lookup would have answered 2.
    EXPECT_EQ(doc.GetRoot()->GetString("a"), "9");
    EXPECT_EQ(Compact(doc), "{\"a\":\"9\",\"a\":\"2\"}");
    item->m_nType = BV_JSON_BOOL;
    // The type alone decides how the text is written: "9" under the bool type comes out as true.
    EXPECT_EQ(Compact(doc), "{\"a\":true,\"a\":\"2\"}");
}

TEST(JsonNode, AddChildPositions)
{
    CJsonNode node;
    node.AddChild("a", BV_JSON_OBJECT, -1);
    node.AddChild("b", BV_JSON_OBJECT, -1);
    node.AddChild("c", BV_JSON_OBJECT, -1);
    node.AddChild("first", BV_JSON_OBJECT, 0);
    // Position 7 lies beyond the four children present, so the node is appended, as with -1.
    node.AddChild("last", BV_JSON_ARRAY, 7);
    node.AddChild("mid", BV_JSON_OBJECT, 2);
    std::string order;
    for (CJsonNode* c : node.Children())
        order += c->GetName() + ",";
    // Going by the calls: a,b,c, then first,a,b,c, then last at the end, and finally mid in front
    // of the child that had index 2.
    EXPECT_EQ(order, "first,a,mid,b,c,last,");
    EXPECT_EQ(node.FindNode("last")->GetParent(), &node);
    EXPECT_EQ(node.FindNode("last")->GetType(), BV_JSON_ARRAY);
}

TEST(JsonNode, InsertCopyIsDeepAndIndependent)
{
    CDornJson doc;
    ASSERT_NE(ParseText(doc, "{\"src\":{\"k\":\"v\",\"n\":1,\"sub\":{\"d\":\"e\"},\"l\":[1,{\"z\":2}]},\"dst\":{\"p\":{}}}"), nullptr);
    CJsonNode* src = doc.FindNode(nullptr, "src");
    CJsonNode* dst = doc.FindNode(nullptr, "dst");
    // The copy keeps the name of its source and goes in front of "p", which is already there.
    CJsonNode* copy = dst->InsertCopy(src, 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(dst->Children()[0], copy);
    EXPECT_EQ(copy->GetString("k"), "v");
    EXPECT_EQ(copy->FindNode("sub")->GetString("d"), "e");
    EXPECT_EQ(dst->FindNode("src"), copy);
    EXPECT_EQ(Compact(doc, copy), Compact(doc, src));
    // With the source deleted, a copy that shared any node or text with it would now read freed
    // memory.
    doc.RemoveNode(src);
    EXPECT_EQ(copy->FindNode("sub")->GetString("d"), "e");
    // copying a node into itself ends
    CJsonNode* self = copy->InsertCopy(copy, -1);
    // The target lies inside the source here. If the copy also took in the node being added, it
    // would go on copying itself without end.
    EXPECT_EQ(self->FindNode("sub")->GetString("d"), "e");
}

TEST(JsonNode, ClearChildrenAndStackNodes)
{
    CJsonNode node("root");
    CJsonNode* a = node.AddChild("a", BV_JSON_OBJECT);
    // Builds three levels, including an unnamed node in an array, so that clearing has to free a
    // whole subtree and not just direct children.
    a->AddChild("deep", BV_JSON_ARRAY)->AddChild(nullptr, BV_JSON_OBJECT)->SetItem("x", "y");
    node.AddChild("b", BV_JSON_OBJECT);
    node.SetItem("k", "v");
    EXPECT_EQ(node.ClearChildren(), 0);
    EXPECT_EQ(node.ChildCount(), 0);
    // The map has to be emptied along with the list, or a lookup would return a deleted node.
    EXPECT_TRUE(node.ChildMap().empty());
    EXPECT_EQ(node.FindNode("a"), nullptr);
    // Clearing the children leaves the node's own members alone.
    EXPECT_EQ(node.GetString("k"), "v");
    EXPECT_EQ(node.ClearItems(), 0);
    EXPECT_EQ(node.GetString("k"), "");

    // deleting a child detaches it from its parent
    CJsonNode* c = node.AddChild("c", BV_JSON_OBJECT);
    delete c;
    EXPECT_EQ(node.ChildCount(), 0);
    EXPECT_EQ(node.FindNode("c"), nullptr);
}

TEST(JsonNode, NodeProxyRegistersByName)
{
    CJsonNode node;
    CJsonNode* first = new CJsonNode("s");
    // Assigning through the proxy hands the node over to its new parent, so the test does not
    // delete it.
    node.Child("s") = first;
    EXPECT_EQ(node.ChildCount(), 1);
    EXPECT_EQ(first->GetParent(), &node);
    EXPECT_EQ(node.Child("s").Get(), first);
    // a second node under the same name becomes the map entry only; it is
    // still freed with the node (checked by the sanitizer build)
    CJsonNode* second = new CJsonNode("s");
    node.Child("s") = second;
    EXPECT_EQ(node.ChildCount(), 1);
    // From here the two lookups differ: the map gives the second node, while FindNode walks the
    // list and gives the first.
    EXPECT_EQ(node.Child("s").Get(), second);
    EXPECT_EQ(node.FindNode("s"), first);
}

TEST(JsonNode, NameMapsOfParsedNodesSmallAndLarge)
{
    // The maps of a parsed document are built on the first lookup; nodes of
    // every size must answer as if they had been built while parsing.
    for (int filler : {0, 30}) {
        // "a" and "c" occur at both ends of the text with different values, so each check can tell
        // the first occurrence from the last.
        std::string text = "{\"a\":\"1\",\"c\":{\"v\":1},\"n\":7";
        for (int i = 0; i < filler; ++i)
            text += ",\"f" + std::to_string(i) + "\":" + std::to_string(i) + ",\"o" + std::to_string(i) + "\":{}";
        text += ",\"a\":\"2\",\"c\":{\"v\":2},\"e\":\"\"}";
        SCOPED_TRACE(filler);
        CDornJson doc;
        CJsonNode* root = ParseText(doc, text);
        ASSERT_NE(root, nullptr);
        // This is the first lookup by name, made before anything in the tree has changed.
        EXPECT_EQ(root->GetString("a"), "2");
        EXPECT_EQ(root->FindItem("a")->m_strValue, "1");
        EXPECT_EQ(root->GetFloat("n"), 7.0f);
        EXPECT_EQ(root->GetString("e"), "");
        EXPECT_EQ(root->GetString(""), "");
        EXPECT_EQ(root->GetString("zz"), "");
        EXPECT_EQ((*root)["a"].ToString(), "2");
        CJsonNode* c1 = root->FindNode("c");
        ASSERT_NE(c1, nullptr);
        EXPECT_EQ(c1->GetString("v"), "1");
        // Child uses the map and gets the last "c", in contrast to FindNode above.
        CJsonNode* c2 = root->Child("c").Get();
        ASSERT_NE(c2, nullptr);
        EXPECT_EQ(c2->GetString("v"), "2");
        // setting changes the first member, the map reads the new text
        root->SetItem("a", "9");
        EXPECT_EQ(root->GetString("a"), "9");
        EXPECT_EQ(root->FindItem("a")->m_strValue, "9");
        (*root)["a"] = "8";
        EXPECT_EQ(root->GetString("a"), "8");
        // removing the last "c" points the name at the one left
        EXPECT_EQ(doc.RemoveNode(c2), 1);
        // The name must not become unknown as long as another child still carries it.
        EXPECT_EQ(root->Child("c").Get(), c1);
        EXPECT_EQ(doc.RemoveNode(c1), 1);
        EXPECT_EQ(root->Child("c").Get(), nullptr);
        EXPECT_EQ(root->FindNode("c"), nullptr);
        // a child added in front is the one its name points at
        CJsonNode* front = root->AddChild("o0", BV_JSON_OBJECT, 0);
        // Only the large document already has an "o0" from parsing. There the new node in front
        // must win over the older one.
        if (filler > 0)
            EXPECT_EQ(root->Child("o0").Get(), front);
        // The maps exist by now, so a node added afterwards has to be entered into them as well.
        root->AddChild("late", BV_JSON_OBJECT, -1);
        EXPECT_NE(root->Child("late").Get(), nullptr);
    }
}

TEST(JsonNode, EmptyChildNameIsAName)
{
    // INI text with an empty section name: list and map agree on the node,
    // which is freed once (the sanitizer build checks the frees).
    {
        CDornJson doc;
        doc.ParseIni("[]x\nk=v\n[]\nq=w\n");
        CJsonNode* root = doc.GetRoot();
        // Both headers have an empty name and lead to one section, which collects k and q.
        ASSERT_EQ(root->ChildCount(), 1);
        CJsonNode* section = root->Children()[0];
        EXPECT_EQ(root->Child("").Get(), section);
        EXPECT_EQ(section->GetString("k"), "v");
        EXPECT_EQ(section->GetString("q"), "w");
        EXPECT_EQ(Compact(doc), "{\"\":{\"k\":\"v\",\"q\":\"w\"}}");
        // Removal has to clear the entry under the empty name too, or the next lookup would return
        // the deleted node.
        EXPECT_EQ(doc.RemoveNode(section), 1);
        EXPECT_EQ(root->Child("").Get(), nullptr);
        EXPECT_EQ(Compact(doc), "{}");
    }
    {
        CDornJson doc;
        doc.ParseIni("[]x\nk=v\n");
        // Here the section is freed by Clear, and in the next block by the destructor alone.
        EXPECT_EQ(doc.Clear(), 1);
        EXPECT_EQ(doc.GetRoot()->ChildCount(), 0);
    }
    {
        CDornJson doc;
        doc.ParseIni("[]\na=1\n");
    }
    // through the node API, beside unnamed elements of an array
    CDornJson doc;
    ASSERT_NE(ParseText(doc, "{\"l\":[{\"a\":1},{\"b\":2}]}"), nullptr);
    CJsonNode* list = doc.FindNode(nullptr, "l");
    ASSERT_NE(list, nullptr);
    // An empty name differs from no name: the array's two unnamed elements do not answer to "",
    // but this node does.
    CJsonNode* named = new CJsonNode("");
    list->Child("") = named;
    EXPECT_EQ(list->ChildCount(), 3);
    EXPECT_EQ(list->Child("").Get(), named);
    CJsonNode* again = new CJsonNode("");
    list->Child("") = again;  // a second one under the name is held by the map
    EXPECT_EQ(list->ChildCount(), 3);
    EXPECT_EQ(list->Child("").Get(), again);
    list->Child("") = again;  // assigning it again adds nothing
    EXPECT_EQ(list->ChildCount(), 3);
    CJsonNode empty;
    empty.Child("") = new CJsonNode("");
    empty.Child("") = new CJsonNode("");
    // The second node under the empty name is held by the map alone and adds nothing to the list
    // count.
    EXPECT_EQ(empty.ChildCount(), 1);
    // a node entered under a name that is not its own, then removed
    CJsonNode* other = new CJsonNode("own");
    empty.Child("alias") = other;
    EXPECT_EQ(empty.Child("alias").Get(), other);
    // The node is entered as "alias" but calls itself "own", so its own name is not enough to find
    // the map entry. Detaching gives ownership back, which is why the test deletes it.
    EXPECT_TRUE(empty.Detach(other));
    EXPECT_EQ(empty.Child("alias").Get(), nullptr);
    delete other;
    empty.Child("x") = empty.AddChild("y", BV_JSON_OBJECT);  // listed already: not listed twice
    // The list holds the first node with the empty name and "y". Entering "y" as "x" too only adds
    // a second map name for it.
    EXPECT_EQ(empty.ChildCount(), 2);
}

// ------------------------------------------------------------ key adders

namespace {

// The same members through the key adders and through the item adders.
struct Member
{
    // Selects which of n, d and text is read; the other two are ignored.
    enum { kInt, kFloat, kText } kind;
    const char* name;
    int64_t n;
    double d;
    std::string text;
};

void AddByKey(CJsonNode* node, const Member& m)
{
    // Builds a new key for every member. This works because keys made from the same name are
    // equal.
    CJsonKey key(m.name);
    if (m.kind == Member::kInt)
        node->AddNumber(key, m.n);
    else if (m.kind == Member::kFloat)
        node->AddFloat(key, m.d);
    else
        node->AddText(key, m.text.data(), m.text.size());
}

void AddByItem(CDornJson& doc, CJsonNode* node, const Member& m)
{
    if (m.kind == Member::kInt)
        doc.AddItemInt64(node, m.name, m.n);
    else if (m.kind == Member::kFloat)
        doc.AddItemFloat(node, m.name, m.d);
    else
        doc.AddItem(node, m.name, m.text.c_str());
}

}  // namespace

TEST(JsonNode, KeyAddersWriteAndReadAsTheItemAdders)
{
    // The cases include the smallest 64-bit value, which has no positive counterpart and would
    // overflow if negated first, and NaN and infinity, which have no form in JSON.
    const std::vector<std::vector<Member>> cases = {
        {},
        {{Member::kInt, "tickPos", 9000000000000000000LL, 0, ""}},
        {{Member::kInt, "a", INT64_MIN, 0, ""}, {Member::kInt, "b", 0, 0, ""}, {Member::kInt, "c", -7, 0, ""}},
        {{Member::kFloat, "bpm", 0, 120.0, ""}, {Member::kFloat, "nan", 0, NAN, ""},
         {Member::kFloat, "inf", 0, -INFINITY, ""}},
        // Inline text up to 8 bytes, longer on the heap, escapes and an empty one.
        {{Member::kText, "textKey", 0, 0, "B3"}, {Member::kText, "eight", 0, 0, "12345678"},
         {Member::kText, "long", 0, 0, "a \"quoted\" \\ line\nof text"}},
        {{Member::kText, "", 0, 0, ""}, {Member::kText, "x", 0, 0, ""}},
        // More members than the node keeps in itself, and a name used twice.
        {{Member::kInt, "a", 1, 0, ""}, {Member::kText, "b", 0, 0, "two"}, {Member::kInt, "a", 3, 0, ""},
         {Member::kFloat, "d", 0, 0.25, ""}, {Member::kText, "e", 0, 0, "five and more"}},
    };
    for (size_t c = 0; c < cases.size(); c++) {
        for (bool array : {false, true}) {
            const int type = array ? BV_JSON_ARRAY : BV_JSON_OBJECT;
            // Two documents receive the same members by different routes, so the older item adders
            // serve as the reference.
            CDornJson byKey, byItem;
            CJsonNode* k = byKey.AddNode(nullptr, "n", type);
            CJsonNode* i = byItem.AddNode(nullptr, "n", type);
            for (const Member& m : cases[c]) {
                AddByKey(k, m);
                AddByItem(byItem, i, m);
            }
            // A child follows the members, so the separator between the two lists is compared as
            // well.
            k->AddChild("child", BV_JSON_OBJECT);
            i->AddChild("child", BV_JSON_OBJECT);
            SCOPED_TRACE(testing::Message() << "case " << c << (array ? " in an array" : ""));
            EXPECT_EQ(k->ItemCount(), i->ItemCount());
            // Written before any item is asked for, so the text comes from the members as the key
            // adders stored them.
            EXPECT_EQ(Compact(byKey), Compact(byItem));
            EXPECT_EQ(Pretty(byKey), Pretty(byItem));
            for (const Member& m : cases[c])
                EXPECT_EQ(k->GetString(m.name), i->GetString(m.name)) << m.name;
            // Handing out items keeps order, names, texts and types.
            ASSERT_EQ(k->Items().size(), i->Items().size());
            for (size_t n = 0; n < i->Items().size(); n++) {
                EXPECT_EQ(k->Items()[n]->m_strName, i->Items()[n]->m_strName);
                EXPECT_EQ(k->Items()[n]->m_strValue, i->Items()[n]->m_strValue);
                EXPECT_EQ(k->Items()[n]->m_nType, i->Items()[n]->m_nType);
            }
            // Repeated after Items() was called, since handing out items must not change what is
            // written.
            EXPECT_EQ(Compact(byKey), Compact(byItem));
        }
    }
}

// Every operation on a node of key members sees them as items would be seen.
TEST(JsonNode, KeyMembersUnderTheOtherOperations)
{
    CJsonKey kPos("tickPos"), kKey("textKey");
    auto make = [&](CDornJson& doc) {
        CJsonNode* n = doc.AddNode(nullptr, "note", BV_JSON_OBJECT);
        // The length counts the two characters without the terminator.
        n->AddText(kKey, "B3", 2);
        n->AddNumber(kPos, 480);
        return n;
    };
    {
        CDornJson doc;
        CJsonNode* n = make(doc);
        EXPECT_EQ(n->ValueMap().at("tickPos"), "480");
        EXPECT_FLOAT_EQ(n->GetFloat("tickPos"), 480.0f);
        EXPECT_EQ(CJsonItem::ToInt(n->FindItem("tickPos")), 480);
        // Search by value must look at key members too, and finds the note through "B3".
        EXPECT_EQ(doc.FindNode(nullptr, nullptr, "B3", true), n);
    }
    {
        // Setting through the proxy keeps the number a number; a new one is a string.
        CDornJson doc;
        CJsonNode* n = make(doc);
        (*n)["tickPos"] = 960;
        (*n)["handPos"] = "left";
        EXPECT_EQ(Compact(doc), R"({"note":{"textKey":"B3","tickPos":960,"handPos":"left"}})");
        EXPECT_EQ(n->GetString("tickPos"), "960");
    }
    {
        CDornJson doc;
        CJsonNode* n = make(doc);
        // The copy is made before the source is emptied, so the later checks show that it has
        // members of its own.
        CJsonNode* copy = doc.GetRoot()->InsertCopy(n);
        n->ClearItems();
        EXPECT_EQ(n->ItemCount(), 0);
        // The emptied note and its copy share one name, and both are written.
        EXPECT_EQ(Compact(doc), R"({"note":{},"note":{"textKey":"B3","tickPos":480}})");
        // Emptied members take key members again.
        n->AddNumber(kPos, 1);
        EXPECT_EQ(n->GetString("tickPos"), "1");
        EXPECT_EQ(copy->GetString("textKey"), "B3");
    }
    {
        // A stack node with key members, some on the heap, frees them itself.
        CJsonNode n;
        // 24 is the exact length of the text, too long for the eight bytes that fit inside the
        // member, so it goes on the heap.
        n.AddText(kKey, "a text longer than eight", 24);
        n.AddNumber(kPos, 5);
        EXPECT_EQ(n.GetString("textKey"), "a text longer than eight");
    }
    // Keys of one name are one key.
    EXPECT_EQ(CJsonKey("tickPos").Id(), kPos.Id());
    // Different names must not share an id, or one member would be taken for the other.
    EXPECT_NE(kKey.Id(), kPos.Id());
    EXPECT_EQ(kPos.Name(), "tickPos");
}
