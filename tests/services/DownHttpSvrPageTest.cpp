// The local file server's pages: listing filters, sort orders, detail and
// grid views, the shared-list folder, the image viewer, thumbnails and icons.
#include "tests/services/SvrFixture.h"
#include "tests/services/SlowClients.h"

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

using svrtest::SvrTest;

namespace {

// Order in which the names appear in a page.
std::vector<std::string> Order(const std::string& page, const std::vector<std::string>& names)
{
    // Pairs each name with the offset of its link and sorts the pairs, so the result is page order
    // whatever order the names came in. A name without a link is left out, so a comparison with
    // the full list also proves that each one is there.
    std::vector<std::pair<size_t, std::string>> at;
    for (const std::string& n : names) {
        // The ">" in front and "</a>" behind tie the match to the whole link text, so a name
        // inside an href or at the end of a longer name does not count. The search is raw, so
        // names that HTML would escape are not found here.
        size_t p = page.find(">" + n + "</a>");
        if (p != std::string::npos)
            at.push_back({p, n});
    }
    std::sort(at.begin(), at.end());
    std::vector<std::string> out;
    for (auto& a : at)
        out.push_back(a.second);
    return out;
}

// Counts matches that do not overlap: "aa" is found twice in "aaaa". The searched text must not be
// empty, because the step of what.size() would then be 0 and the loop would stay at one place.
size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size()))
        ++n;
    return n;
}

// Parses a page with python's html.parser: one line per start tag
// ("tag name"), per href ("href VALUE") and per text node inside <a>.
std::vector<std::string> ParseHtml(const testkit::TempDir& tmp, const std::string& page)
{
    // The work files have fixed names, so a later call on the same folder overwrites them. The
    // result is returned by value and does not depend on them.
    std::string script = tmp.File("parse.py");
    // HTMLParser turns character references back into characters in text and attributes, so the
    // lines hold names as a browser would see them. The script prints src values as well as href
    // values, and p.close() flushes text still held in its buffer.
    testkit::WriteFile(script,
                       "import sys, html.parser\n"
                       "class P(html.parser.HTMLParser):\n"
                       "    def __init__(self):\n"
                       "        super().__init__(); self.ina = 0\n"
                       "    def handle_starttag(self, tag, attrs):\n"
                       "        print('tag ' + tag)\n"
                       "        if tag == 'a': self.ina += 1\n"
                       "        for k, v in attrs:\n"
                       "            if k in ('href', 'src'): print(k + ' ' + (v or ''))\n"
                       "    def handle_endtag(self, tag):\n"
                       "        if tag == 'a': self.ina -= 1\n"
                       "    def handle_data(self, data):\n"
                       "        if self.ina: print('text ' + data)\n"
                       "p = P(); p.feed(open(sys.argv[1], encoding='utf-8').read()); p.close()\n");
    std::string in = tmp.File("page.html"), out = tmp.File("parsed.txt");
    testkit::WriteFile(in, page);
    // An EXPECT is used because the ASSERT macros return without a value, which a function
    // returning a vector does not allow.
    EXPECT_EQ(testkit::Run("python3 '" + script + "' '" + in + "' > '" + out + "'"), 0);
    std::vector<std::string> lines;
    std::istringstream ss(testkit::ReadFile(out));
    for (std::string l; std::getline(ss, l);)
        lines.push_back(l);
    return lines;
}

// Compares whole lines, so "tag b" is not taken for "tag body".
bool Has(const std::vector<std::string>& v, const std::string& s)
{
    return std::find(v.begin(), v.end(), s) != v.end();
}

}  // namespace

TEST_F(SvrTest, ListingSkipsHiddenDatabaseAndBinNames)
{
    // The names pin the limits of the filter: "music.db" is hidden but "UPPER.DB" is shown, so
    // case counts, and "x.db.bak" shows that ".db" also hides a name when it is not at the end.
    for (const char* f : {"keep.txt", "UPPER.DB", ".hidden", "$sys.txt", "music.db", "x.db.bak", "bin.txt", "ok.py"})
        Put(std::string("d/") + f, "x");
    MkDir("d/binaries");
    MkDir("d/sub");
    StartServer();
    std::string page = Body("/d");
    for (const char* shown : {"keep.txt", "UPPER.DB", "ok.py", "sub"})
        EXPECT_NE(page.find(std::string(">") + shown + "</a>"), std::string::npos) << shown;
    // Hidden names are searched for bare, anywhere in the page, so one that leaked only into an
    // href would fail too.
    for (const char* hidden : {".hidden", "$sys.txt", "music.db", "x.db.bak", "bin.txt", "binaries"})
        EXPECT_EQ(page.find(hidden), std::string::npos) << hidden;
    EXPECT_NE(page.find("<div class=\"icon\">&#x1F40D;</div><div class=\"name\"><a href=\"/d/ok.py\">"),
              std::string::npos);
    EXPECT_NE(page.find("<div class=\"icon\">&#x1F4C1</div><div class=\"name\"><a href=\"/d/sub\">sub</a>"),
              std::string::npos);
    // The 4 counts three visible files and one folder; the hidden entries are not part of it. The
    // status line of the server must give the same number.
    EXPECT_NE(page.find("Time - 4</a>"), std::string::npos);
    EXPECT_EQ(m_pSvr->GetStatus(), "/d  (4)");
}

TEST(SvrIcons, IconByExtension)
{
    struct Case
    {
        const char* name;
        const char* icon;
    };
    // The upper-case cases show that case does not matter here. ".zip" and "zip." have no usable
    // extension: a leading dot starts a name and a trailing one leaves nothing behind it, so both
    // get the default text icon, as does the unlisted "docx".
    for (Case c : {Case{"a.TXT", "&#x1F4C4;"}, Case{"b.pdf", "&#x1F4D1;"}, Case{"c.py", "&#x1F40D;"},
                   Case{"d.JPG", "&#x1F5BC;"}, Case{"e.mp3", "&#x1F3B5;"}, Case{"f.mp4", "&#x1F4F9;"},
                   Case{"g.zip", "&#x1F4E6;"}, Case{"h.exe", "&#x2699;"}, Case{".zip", "&#x1F4C4;"},
                   Case{"zip.", "&#x1F4C4;"}, Case{"noext", "&#x1F4C4;"}, Case{"x.docx", "&#x1F4C4;"}}) {
        EXPECT_EQ(CDownHttpSvr::GetFileIcon(c.name), c.icon) << c.name;
    }
}

TEST_F(SvrTest, SortBySizeTogglesAndFoldersKeepNameOrder)
{
    // The sizes 10, 3000 and 500 give an order that differs from the name order in both
    // directions, so a sort that did nothing would be noticed.
    Put("s/small.bin", std::string(10, 'x'));
    Put("s/big.bin", std::string(3000, 'x'));
    Put("s/mid.bin", std::string(500, 'x'));
    MkDir("s/zeta");
    MkDir("s/alpha");
    StartServer();
    const std::vector<std::string> all = {"alpha", "zeta", "small.bin", "big.bin", "mid.bin"};

    // The server remembers the direction between requests, so the order of the requests below
    // matters. The first size sort runs downwards: 3000, 500, 10.
    std::string page = Body("/s?bvparam=bvsortsize");
    EXPECT_NE(page.find("Size  &#x2193"), std::string::npos);
    EXPECT_EQ(Order(page, all), (std::vector<std::string>{"alpha", "zeta", "big.bin", "mid.bin", "small.bin"}));
    // The very same request flips the direction to 10, 500, 3000. The folders stay in front as
    // alpha, zeta both times, since the size sort does not move them.
    page = Body("/s?bvparam=bvsortsize");
    EXPECT_NE(page.find("Size  &#x2191"), std::string::npos);
    EXPECT_EQ(Order(page, all), (std::vector<std::string>{"alpha", "zeta", "small.bin", "mid.bin", "big.bin"}));

    // Time sort starts with the current (ascending) flag.
    page = Body("/s?bvparam=bvsorttime");
    EXPECT_NE(page.find("Time  &#x2191 - "), std::string::npos);
    EXPECT_NE(page.find(">Size</a>"), std::string::npos);

    // A query without bvparam is a plain request: name order, labels reset.
    page = Body("/s?x=1");
    EXPECT_NE(page.find(">Size</a>"), std::string::npos);
    // The 5 is three files plus two folders.
    EXPECT_NE(page.find(">Time - 5</a>"), std::string::npos);
}

TEST_F(SvrTest, PlainRequestAfterTimeSortKeepsTheTimeOrder)
{
    // The times rank new, mid, old while the names rank mid, new, old, so each expected list below
    // can come from one sort only.
    SetTime(Put("t/old.txt", "1"), 1000000000);
    SetTime(Put("t/new.txt", "2"), 1700000000);
    SetTime(Put("t/mid.txt", "3"), 1500000000);
    StartServer();
    const std::vector<std::string> names = {"old.txt", "new.txt", "mid.txt"};
    EXPECT_EQ(Order(Body("/t"), names), (std::vector<std::string>{"mid.txt", "new.txt", "old.txt"}));
    std::string page = Body("/t?bvparam=bvsorttime");
    // On a fresh server the first time sort runs downwards, newest first; in the test above two
    // size sorts had already flipped the flag, so it ran upwards there.
    EXPECT_NE(page.find("Time  &#x2193 - "), std::string::npos);
    EXPECT_EQ(Order(page, names), (std::vector<std::string>{"new.txt", "mid.txt", "old.txt"}));
    page = Body("/t");
    // The labels fall back to their plain form although the entries keep the time order, so labels
    // and order have to be checked apart.
    EXPECT_NE(page.find(">Size</a>"), std::string::npos);
    EXPECT_NE(page.find(">Time - 3</a>"), std::string::npos);
    EXPECT_EQ(Order(page, names), (std::vector<std::string>{"new.txt", "mid.txt", "old.txt"}));
    // Another folder listed in between reads the folder again, in name order.
    Body("/");
    EXPECT_EQ(Order(Body("/t"), names), (std::vector<std::string>{"mid.txt", "new.txt", "old.txt"}));
}

TEST_F(SvrTest, OddNamesAreEscapedAndTheirLinksWork)
{
    // Each name strains a different encoder: "+", "%", "#", "?" and the space matter in links,
    // "<", "&" and the quotes in HTML, and the last name is UTF-8 outside ASCII. The third holds a
    // literal "&lt;", which must come back as those four characters and not as "<".
    const std::vector<std::string> names = {"a+b.mp3", "100%.txt", "<b>x&lt;.txt", "q\"uote's.txt",
                                            "sp ace#hash?.txt", "\xE4\xB8\xAD\xE6\x96\x87.txt"};
    for (size_t i = 0; i < names.size(); ++i)
        Put("odd/" + names[i], "content " + std::to_string(i));
    StartServer();
    for (const char* mode : {"bvlistdetail", "bvlistthumb"}) {
        SCOPED_TRACE(mode);
        std::string page = Body(std::string("/odd?bvparam=") + mode);
        std::vector<std::string> parsed = ParseHtml(m_tmp, page);
        // A b element would mean that the name starting with "<b>" reached the page as markup. The
        // script count below does the same for the grid, which has exactly one script of its own,
        // while the detail list has none.
        EXPECT_FALSE(Has(parsed, "tag b"));
        EXPECT_EQ(std::count(parsed.begin(), parsed.end(), "tag script"), mode == std::string("bvlistthumb") ? 1 : 0);
        if (mode == std::string("bvlistdetail")) {
            for (const std::string& n : names)
                EXPECT_TRUE(Has(parsed, "text " + n)) << n;
            // Every entry link fetches its own file.
            int fetched = 0;
            for (const std::string& line : parsed) {
                // The prefix "href /odd/" is 10 characters long and picks the links to entries
                // inside the folder; other links of the page are passed over.
                if (line.compare(0, 10, "href /odd/") != 0)
                    continue;
                // Cuts the 5 characters of "href ". The link is then used just as the page gave
                // it, with its percent escapes, so the server has to undo its own encoding.
                std::string link = line.substr(5);
                auto res = Get(link);
                ASSERT_TRUE(res);
                EXPECT_EQ(res->status, 200) << link;
                EXPECT_EQ(res->body.compare(0, 8, "content "), 0) << link;
                ++fetched;
            }
            // Without this count the loop would also pass on a page where no link matched at all.
            EXPECT_EQ(fetched, (int)names.size());
        } else {
            // The script array holds the names as JSON strings.
            EXPECT_NE(page.find("name:\"\\u003cb\\u003ex\\u0026lt;.txt\""), std::string::npos);
            // In a link the "%" of the name must itself be written as "%25", or the server would
            // read it as the start of an escape.
            EXPECT_NE(page.find("link:\"/odd/100%25.txt\""), std::string::npos);
            // A browser ends a script at the first "</script>", even inside a string, so a name
            // must not be able to add a second one.
            EXPECT_EQ(Count(page, "</script>"), 1u);
        }
    }
}

TEST_F(SvrTest, GridHolds4097ObjectsWhileTheDetailListShowsAll)
{
    std::string dir = Root() + "/many";
    std::filesystem::create_directories(dir);
    // Adding 10000 keeps the numbers five digits wide, from f10000 to f14999, so name order and
    // number order are the same.
    for (int i = 0; i < 5000; ++i)
        testkit::WriteFile(dir + "/f" + std::to_string(10000 + i) + ".txt", "");
    StartServer();
    std::string grid = Body("/many?bvparam=bvlistthumb");
    // With 5000 files the grid stops after 4097 objects and leaves 903 out. The limit belongs to
    // the grid only, since the detail page below carries all 5000.
    EXPECT_EQ(Count(grid, "{name:"), 4097u);
    EXPECT_NE(grid.find("id=\"fileGrid\""), std::string::npos);
    EXPECT_NE(grid.find("function renderFiles"), std::string::npos);
    std::string detail = Body("/many?bvparam=bvlistdetail");
    EXPECT_EQ(Count(detail, "<li class=\"item\"><div class=\"icon\">&#x1F4C4;"), 5000u);
    // The detail page builds its entries as list items and carries no script objects.
    EXPECT_EQ(Count(detail, "{name:"), 0u);
}

TEST_F(SvrTest, PicturesLinkToTheViewerAndThumbnailsUseThePlainLink)
{
    Put("pics/one.jpg", "j1");
    Put("pics/two.PNG", "p2");
    Put("pics/three.bmp", "b3");
    Put("pics/note.txt", "t");
    MkDir("pics/sub");
    StartServer();
    std::string page = Body("/pics");
    EXPECT_NE(page.find("href=\"/pics/one.jpg?bvparam=bvimagefile\""), std::string::npos);
    EXPECT_NE(page.find("href=\"/pics/note.txt\""), std::string::npos);
    std::string grid = Body("/pics?bvparam=bvlistthumb");
    // The thumbnail address starts again from the plain path. Built on the viewer link it would
    // carry two queries, "?bvparam=bvimagefile?bvparam=...", and ask for the wrong thing.
    EXPECT_NE(grid.find("link:\"/pics/one.jpg?bvparam=bvimagefile\",thumbnail:\"/pics/one.jpg?bvparam=bvthumbnailfile\""),
              std::string::npos);
    // A folder has its own thumbnail command, bvthumbnailpath, and its link carries no viewer
    // query.
    EXPECT_NE(grid.find("link:\"/pics/sub\",thumbnail:\"/pics/sub?bvparam=bvthumbnailpath\""), std::string::npos);

    // The viewer lists the pictures in list order and points at the shown one.
    auto res = Get("/pics/two.PNG?bvparam=bvimagefile");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    std::string viewer = res->body;
    EXPECT_NE(viewer.find("<title>Image Viewer</title>"), std::string::npos);
    EXPECT_NE(viewer.find("lang=\"zh-CN\""), std::string::npos);
    EXPECT_NE(viewer.find("id=\"currentImage\" src=\"/pics/two.PNG\""), std::string::npos);
    // The list is in name order: one, three, two. The text file and the folder are left out, and
    // the addresses have no query, so the viewer loads the pictures themselves. Counted from 0,
    // two.PNG is at index 2.
    EXPECT_NE(viewer.find("var images=[\n\"/pics/one.jpg\",\n\"/pics/three.bmp\",\n\"/pics/two.PNG\"];"),
              std::string::npos);
    EXPECT_NE(viewer.find("var currentIndex=2;"), std::string::npos);
    // While the viewer is the last page, plain requests keep the sort order.
    Body("/pics?bvparam=bvsortsize");
    Get("/pics/one.jpg?bvparam=bvimagefile");
    // Fetching the picture itself must not count as a new page, or the sort order would already be
    // lost before the next listing.
    EXPECT_EQ(Body("/pics/one.jpg"), "j1");
    // The first plain listing after the viewer still shows the size sort. It then becomes the last
    // page itself, so the same request on the next line gets the plain label; these two lines
    // cannot change places.
    EXPECT_NE(Body("/pics").find(">Size  &#x2193</a>"), std::string::npos);
    EXPECT_NE(Body("/pics").find(">Size</a>"), std::string::npos);
}

TEST_F(SvrTest, SharedListIsAFolderOfFilesBelowTheRoot)
{
    std::string a = Put("Music/song.mp3", "song");
    std::string b = Put("Movies/deep/clip.mp4", "clip");
    MkDir("Shared");  // a real folder of the same name gives way
    std::string outside = m_tmp.File("elsewhere.mp3");
    testkit::WriteFile(outside, "outside");
    StartServer();
    // Two entries are good, one lies outside the root and one does not exist. The last two must be
    // dropped without spoiling the rest.
    m_pSvr->SetSharedList("Shared", {a, b, outside, Root() + "/missing.mp3"});

    std::string root = Body("/");
    std::vector<std::string> parsed = ParseHtml(m_tmp, root);
    auto firstEntry = std::find_if(parsed.begin(), parsed.end(),
                                   [](const std::string& l) { return l == "text Shared"; });
    ASSERT_NE(firstEntry, parsed.end());
    // One match means that the real folder and the list folder of the same name are not both
    // shown.
    EXPECT_EQ(Count(root, ">Shared</a>"), 1u);
    // By name "Movies" would come before "Shared", so this proves that the list folder is put in
    // front of the sorted entries.
    EXPECT_LT(root.find(">Shared</a>"), root.find(">Movies</a>"));
    EXPECT_NE(root.find("href=\"/Shared\""), std::string::npos);

    std::string shared = Body("/Shared");
    // Entries show the bare file name but link to the real place below the root, so files from
    // different folders stand side by side and are fetched by the ordinary route.
    EXPECT_NE(shared.find("href=\"/Music/song.mp3\">song.mp3</a>"), std::string::npos);
    EXPECT_NE(shared.find("href=\"/Movies/deep/clip.mp4\">clip.mp4</a>"), std::string::npos);
    EXPECT_EQ(shared.find("elsewhere"), std::string::npos);
    EXPECT_EQ(shared.find("missing"), std::string::npos);
    // Its parent is the root.
    EXPECT_NE(shared.find("<a href=\"/\">&#X1F519</a>"), std::string::npos);
    EXPECT_EQ(Body("/Movies/deep/clip.mp4"), "clip");
}

TEST_F(SvrTest, ThumbnailAnswersByExtension)
{
    struct Case
    {
        const char* file;
        const char* label;  // text inside the SVG icon
    };
    // The table pins where the groups end: "docx" and "csv" count as text while "word" and "XLS"
    // count as documents. The files hold just "x", so the video and the picture cannot be decoded
    // and show the icon of their type.
    const Case cases[] = {
        {"noext", ">TXT<"},      {"a.docx", ">TXT<"},   {"b.word", ">DOC<"},          {"c.XLS", ">DOC<"},
        {"d.pdf", ">PDF<"},      {"e.flac", ">\xE2\x99\xAA<"}, {"f.mp3", ">\xE2\x99\xAA<"}, {"g.gz", ">ZIP<"},
        {"h.rar", ">ZIP<"},      {"i.mkv", ">\xE2\x96\xB6<"},  {"j.jpeg", ">IMG<"},          {"k.csv", ">TXT<"},
    };
    for (const Case& c : cases)
        Put(std::string("th/") + c.file, "x");
    MkDir("th/folder");
    StartServer();
    for (const Case& c : cases) {
        auto res = Get(std::string("/th/") + c.file + "?bvparam=bvthumbnailfile");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Content-Type"), "image/svg+xml") << c.file;
        // The angle brackets in the label tie it to the text of an element, so the same letters
        // elsewhere in the SVG do not match.
        EXPECT_NE(res->body.find(c.label), std::string::npos) << c.file;
        EXPECT_NE(res->body.find("viewBox=\"0 0 1024 1024\" width=\"200\" height=\"200\""), std::string::npos);
    }
    auto res = Get("/th/folder?bvparam=bvthumbnailpath");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->get_header_value("Content-Type"), "image/svg+xml");
    EXPECT_NE(res->body.find("<svg"), std::string::npos);
}

TEST_F(SvrTest, VideoThumbnailsAreMadeByTheEngineByDefault)
{
    std::string clip = testkit::MediaFixture("svr_thumb.mp4", testkit::StdSource(2) + " -c:v libx264 -preset veryfast");
    ASSERT_FALSE(clip.empty());
    // The clip is stored under a name with a space, so the request below has to write it as %20
    // and the engine must cope with such a path.
    Put("v/clip one.mp4", testkit::ReadFile(clip));
    Put("v/fake.mkv", "not a video");
    StartServer();
    auto res = Get("/v/clip%20one.mp4?bvparam=bvthumbnailfile");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "image/jpeg");
    // The size is asserted first because the next two lines index into the body.
    ASSERT_GT(res->body.size(), 2u);
    // FF D8 opens every JPEG. The cast is needed because char may be signed, and 0xFF would then
    // compare as -1.
    EXPECT_EQ((unsigned char)res->body[0], 0xFF);
    EXPECT_EQ((unsigned char)res->body[1], 0xD8);
    // The answer is a 160 x 96 picture.
    std::string jpeg = m_tmp.File("thumb.jpg");
    testkit::WriteFile(jpeg, res->body);
    std::string dims = m_tmp.File("dims.txt");
    // With csv=p=0 ffprobe prints the bare values on one line, which gives "160,96" and a line
    // end.
    ASSERT_EQ(testkit::Run("ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" + jpeg + "' > '" + dims +
                           "'"),
              0);
    EXPECT_EQ(testkit::ReadFile(dims), "160,96\n");
    // A file that does not decode gets its type icon.
    res = Get("/v/fake.mkv?bvparam=bvthumbnailfile");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->get_header_value("Content-Type"), "image/svg+xml");
    EXPECT_NE(res->body.find(">\xE2\x96\xB6<"), std::string::npos);
}

TEST_F(SvrTest, MediaThumbnailsComeFromTheRegisteredMaker)
{
    Put("v/clip.mp4", "video");
    Put("v/pic.png", "png");
    Put("v/broken.mov", "mov");
    StartServer();
    // The maker captures these two by reference, so no thumbnail request may still be running when
    // the test body ends.
    std::vector<std::string> asked;
    std::mutex mtx;
    // The maker is called on the server's threads, which is why the push is locked. What it
    // returns is checked: bytes that do not start like a JPEG are not sent on, and the type icon
    // goes out instead.
    m_pSvr->SetThumbnailMaker([&](const std::string& path) {
        std::lock_guard<std::mutex> lk(mtx);
        asked.push_back(path);
        // The length 9 is four marker bytes, a space and the word "jpeg".
        return path.find("broken") != std::string::npos ? std::string("not a jpeg")
                                                         : std::string("\xFF\xD8\xFF\xE0 jpeg", 9);
    });
    auto res = Get("/v/clip.mp4?bvparam=bvthumbnailfile");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->get_header_value("Content-Type"), "image/jpeg");
    EXPECT_EQ(res->body, std::string("\xFF\xD8\xFF\xE0 jpeg", 9));
    res = Get("/v/broken.mov?bvparam=bvthumbnailfile");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->get_header_value("Content-Type"), "image/svg+xml");
    EXPECT_NE(res->body.find("\xE2\x96\xB6"), std::string::npos);
    // Two requests gave two calls, so the maker is asked again for nothing, not even after a
    // refused result. No lock is needed to read the list, as both answers have already arrived.
    ASSERT_EQ(asked.size(), 2u);
    // The maker gets the full path on disk and not the path of the request.
    EXPECT_EQ(asked[0], Root() + "/v/clip.mp4");
}

TEST_F(SvrTest, NamesSortByChineseCollationOrTheClassicFallback)
{
    // 阿 (a), 波 (bo), 张 (zhang): pinyin order differs from byte order.
    const std::string a = "\xE9\x98\xBF", bo = "\xE6\xB3\xA2", zhang = "\xE5\xBC\xA0";
    for (const std::string& n : {zhang, a, bo})
        Put("zh/" + n + ".txt", "x");
    std::string locdir = m_tmp.File("locales");
    std::filesystem::create_directories(locdir);
    // localedef exits with 1 when it gave warnings but still wrote the locale, so 1 is accepted,
    // and the check for the folder decides.
    bool made = testkit::Run("localedef -i zh_CN -f UTF-8 '" + locdir + "/zh_CN.UTF-8' >/dev/null 2>&1") <= 1 &&
                std::filesystem::exists(locdir + "/zh_CN.UTF-8");
    // LOCPATH is where glibc looks for locales. It is set before the server starts, so that the
    // new locale can be found when names are sorted.
    if (made)
        m_env.Set("LOCPATH", locdir);
    StartServer();
    std::vector<std::string> names = {a + ".txt", bo + ".txt", zhang + ".txt"};
    std::vector<std::string> order = Order(Body("/zh"), names);
    // A machine without localedef or its sources is no failure; it takes the other branch, and
    // that order is checked instead.
    if (made) {
        EXPECT_EQ(order, names);
    } else {
        // Byte order: E5 < E6 < E9.
        EXPECT_EQ(order, (std::vector<std::string>{zhang + ".txt", bo + ".txt", a + ".txt"}));
    }
}

namespace {
// A GET sent from another loopback address, which stands for another browser.
std::string BodyFrom(int port, const std::string& from, const std::string& path)
{
    // The request is written by hand because the sender's address has to be chosen. The path goes
    // out as it is, so callers must pass it already encoded. "Connection: close" has the server
    // end the connection after its answer.
    std::string all = slowcli::Exchange(from, port, "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    size_t body = all.find("\r\n\r\n");
    // Skips the four characters of the blank line that ends the headers. An answer without one
    // gives an empty string, which fails the searches made in it.
    return body == std::string::npos ? std::string() : all.substr(body + 4);
}
}  // namespace

TEST_F(SvrTest, EachBrowserKeepsItsOwnOrderViewAndPictures)
{
    Put("s/small.bin", std::string(10, 'x'));
    Put("s/big.bin", std::string(3000, 'x'));
    Put("a/a1.jpg", "1");
    Put("a/a2.jpg", "2");
    Put("b/b1.jpg", "3");
    StartServer();
    const int port = m_pSvr->GetPort();
    const std::vector<std::string> names = {"small.bin", "big.bin"};
    const std::string other = "127.0.0.2";

    EXPECT_NE(Body("/s?bvparam=bvsortsize").find(">Size  &#x2193</a>"), std::string::npos);
    // The other browser's plain request neither sees nor resets that order.
    std::string page = BodyFrom(port, other, "/s");
    // By name and by falling size "big.bin" comes first either way, so it is the plain label that
    // proves this browser did not get the other one's sort.
    EXPECT_NE(page.find(">Size</a>"), std::string::npos);
    EXPECT_EQ(Order(page, names), (std::vector<std::string>{"big.bin", "small.bin"}));
    EXPECT_NE(BodyFrom(port, other, "/s?bvparam=bvlistthumb").find("id=\"fileGrid\""), std::string::npos);
    // The second size sort of the first browser flips to rising size. Had the requests in between
    // reset its state, it would run downwards again.
    page = Body("/s?bvparam=bvsortsize");
    EXPECT_NE(page.find(">Size  &#x2191</a>"), std::string::npos);
    EXPECT_EQ(Order(page, names), (std::vector<std::string>{"small.bin", "big.bin"}));
    // The grid view chosen by the other browser must not show up here.
    EXPECT_EQ(page.find("id=\"fileGrid\""), std::string::npos);

    // The viewer lists the pictures of the shown one's folder, whatever another browser listed last.
    Body("/a");
    BodyFrom(port, other, "/b");
    // The last listing on the server was /b, yet the viewer must show /a, where a2.jpg is the
    // second picture and so has index 1.
    std::string viewer = Body("/a/a2.jpg?bvparam=bvimagefile");
    EXPECT_NE(viewer.find("var images=[\n\"/a/a1.jpg\",\n\"/a/a2.jpg\"];"), std::string::npos);
    EXPECT_NE(viewer.find("var currentIndex=1;"), std::string::npos);
    // A browser that never listed the folder gets that folder's pictures too.
    viewer = BodyFrom(port, "127.0.0.3", "/b/b1.jpg?bvparam=bvimagefile");
    EXPECT_NE(viewer.find("var images=[\n\"/b/b1.jpg\"];"), std::string::npos);
}
