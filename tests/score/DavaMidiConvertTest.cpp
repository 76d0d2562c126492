// MIDI to score document: bars, tempo and signature changes, quantised
// durations, key names, and the refusals that leave the document unchanged.
#include <gtest/gtest.h>

#include "foundation/BVDefine.h"
#include "foundation/CDornJson.h"
#include "foundation/CMd5Hash.h"
#include "score/midi/CDavaMidiConvert.h"
#include "score/midi/CDavaMidiReader.h"
#include "score/page/CDavaScore.h"
#include "tests/kit/TestKit.h"
#include "tests/score/SmfWriter.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <map>

namespace {

// Runs one conversion in the constructor and keeps the document, the result code and the text from
// before it. A test then inspects the members after a success, or compares Text() with strBefore
// after a refusal. Nodes answered by Data() and Bar() belong to doc, so the Converted object has
// to outlive their use.
struct Converted
{
    CDornJson doc;
    int32_t nResult = 0;
    std::string strBefore;

    Converted(const std::vector<uint8_t>& bytes)
    {
        // A score document that names its MIDI file: the conversion appends behind these.
        const char* szDoc = R"({"ver":1,"midi":{"file":"a.mid"}})";
        doc.Parse(szDoc, (int)strlen(szDoc));
        // Taken through the same serialiser as the later text rather than from szDoc, so a
        // difference in spacing or number format cannot pass for a change made by the conversion.
        strBefore = Text();
        nResult = CDavaMidiConvert::ConvertData(bytes.data(), bytes.size(), doc.GetRoot());
    }
    std::string Text() { return doc.Serialize(nullptr, nullptr, false); }
    nlohmann::json Json() { return nlohmann::json::parse(Text()); }
    CJsonNode* Data() { return doc.GetRoot()->FindNode("data"); }
    // Goes straight through Data(), so it is for converted documents only: after a refusal the
    // root has no "data" member to look in.
    CJsonNode* Bar(int n) { return Data()->FindNode(davascore::BarName(n).c_str()); }
};

// One note per entry (key, start, length) on channel 0, all in one track after the events of head.
std::vector<uint8_t> Song(smf::Track head, const std::vector<std::array<uint32_t, 3>>& notes, uint16_t division = 480)
{
    // Notes are written one after the other so that each ends before the next starts.
    uint32_t now = 0;
    // The writer takes deltas while the entries carry absolute starts. After {60, 0, 480} now is
    // 480, so {62, 480, 75} gets delta 0 and now becomes 555; {64, 1920, 1000} then gets 1920 -
    // 555 = 1365. The subtraction is unsigned, so an entry that starts before the previous one
    // ends would wrap to a huge delta.
    for (const auto& n : notes) {
        head.On(n[1] - now, 0, (uint8_t)n[0], 100).Off(n[2], 0, (uint8_t)n[0]);
        now = n[1] + n[2];
    }
    head.End();
    return smf::File(division, {head});
}

// The tempo is in microseconds per quarter note: 60000000 / 500000 = 120 bpm. The signature's
// lower number is a power of two, so exp 2 means quarters and exp 3 eighths. A tempo and a
// signature are both needed for a file to convert at all.
smf::Track Head(uint32_t us = 500000, uint8_t num = 4, uint8_t exp = 2)
{
    smf::Track t;
    t.Tempo(0, us).TimeSig(0, num, exp);
    return t;
}

}  // namespace

TEST(DavaMidiConvert, WritesFormatBarsAndNotes)
{
    // The lengths 75, 1000 and 2100 lie off the grid, so the rounded tickDur values 80, 960 and
    // 2160 expected below differ from the played ones. With bars of 4 x 480 = 1920 ticks, the
    // start 9600 is the first tick of bar 6.
    Converted c(Song(Head(), {{60, 0, 480}, {62, 480, 75}, {64, 1920, 1000}, {57, 9600, 2100}}));
    // The last note ends at 9600 + 2100 = 11700. That is 24.375 quarters of 500 ms, or 12187.5 ms,
    // and the result is whole milliseconds without the half.
    ASSERT_EQ(c.nResult, 12187);  // 11700 ticks at 120 bpm
    nlohmann::json j = c.Json();
    // Behind the members already there, numbers unquoted.
    EXPECT_EQ(c.Text().rfind(R"({"ver":1,"midi":{"file":"a.mid"},"format":{"bpm":120.000000,"tickUnit":480,)", 0), 0u)
        << c.Text();
    // The size sums the lengths as played, 3655 in all. Summing the rounded durations would give
    // 3680, so this also shows that rounding touches tickDur alone.
    EXPECT_EQ(j["format"]["tickSize"], 480 + 75 + 1000 + 2100);
    EXPECT_EQ(j["format"]["barCount"], 6);
    // Three bars without notes fill the gap before bar 6.
    const int64_t starts[] = {0, 1920, 3840, 5760, 7680, 9600};
    for (int b = 1; b <= 6; b++) {
        nlohmann::json& bar = j["data"]["bar_" + std::to_string(b)];
        EXPECT_EQ(bar["start"], starts[b - 1]) << b;
        EXPECT_EQ(bar["beatBar"], 4);
        EXPECT_EQ(bar["beatNote"], 4);
        // A bar without notes has no "notes" member at all, not an empty array, so readers have to
        // test for it before they iterate.
        EXPECT_EQ(bar.contains("notes"), b == 1 || b == 2 || b == 6) << b;
    }
    const nlohmann::json& n1 = j["data"]["bar_1"]["notes"];
    ASSERT_EQ(n1.size(), 2u);
    EXPECT_EQ(n1[0], (nlohmann::json{{"textKey", "B4"}, {"tickPos", 0}, {"tickDur", 480}}));
    EXPECT_EQ(n1[1], (nlohmann::json{{"textKey", "T4"}, {"tickPos", 480}, {"tickDur", 80}}));
    EXPECT_EQ(j["data"]["bar_2"]["notes"][0]["tickDur"], 960);
    EXPECT_EQ(j["data"]["bar_6"]["notes"][0], (nlohmann::json{{"textKey", "03"}, {"tickPos", 9600}, {"tickDur", 2160}}));

    // The readers' rules on the written document, also after a round trip through text.
    CDornJson back;
    ASSERT_NE(back.Parse(c.Text().c_str(), (int)c.Text().size()), nullptr);
    CJsonNode* bar6 = back.GetRoot()->FindNode("data")->FindNode("bar_6");
    ASSERT_NE(bar6, nullptr);
    EXPECT_EQ(davascore::ReadInt(bar6, davascore::kStart), 9600);
    EXPECT_EQ(davascore::ReadInt(bar6, "missing"), 0);
    EXPECT_EQ(davascore::BarBpm(bar6, back.GetRoot()), 120.0);
    CJsonNode* note = bar6->FindNode("notes")->Children().at(0);
    EXPECT_EQ(note->FindItem("textKey")->GetType(), BV_JSON_STRING);
    EXPECT_EQ(note->FindItem("tickDur")->GetType(), BV_JSON_NUMBER);
}

TEST(DavaMidiConvert, BarLengthsOfSignatures)
{
    struct Case
    {
        uint8_t num, exp;
        uint16_t division;
        int64_t nBarLen;
    };
    // Two rules give these lengths. In eighths, beats are taken in groups of three, each one and a
    // half quarters long: 6/8 at 480 is 2 x 720 = 1440, and 7/8 gives the same because 7 / 3 is 2
    // in whole numbers. For the other signatures the length is the upper number times the
    // division, as in 3/4 with 3 x 480 = 1440.
    const Case cases[] = {
        {6, 3, 480, 1440}, {7, 3, 480, 1440}, {12, 3, 480, 2880}, {2, 1, 480, 960},
        {3, 2, 480, 1440}, {4, 2, 96, 384},   {6, 3, 96, 288},    {5, 4, 480, 2400},
    };
    for (const Case& k : cases) {
        // One tick past the start of bar 3, so a bar length that is too long by even one tick
        // leaves the note in bar 2. For 6/8 at 96 this is 2 x 288 + 1 = 577. Bar 2 holds no note
        // and must still be written.
        uint32_t nLate = (uint32_t)k.nBarLen * 2 + 1;  // third bar
        Converted c(Song(Head(500000, k.num, k.exp), {{60, 0, 10}, {60, nLate, 10}}, k.division));
        ASSERT_GT(c.nResult, 0) << (int)k.num << "/" << (1 << k.exp);
        EXPECT_EQ(davascore::ReadInt64(c.Bar(2), "start"), k.nBarLen) << (int)k.num << "/" << (1 << k.exp);
        EXPECT_EQ(davascore::ReadInt64(c.Bar(3), "start"), 2 * k.nBarLen);
        EXPECT_EQ(davascore::ReadInt(c.Bar(3), "beatNote"), 1 << k.exp);
        EXPECT_EQ(c.Data()->ChildCount(), 3);
    }
}

TEST(DavaMidiConvert, LateTempoAndTwoEarlyTempos)
{
    // The only tempo comes after the first note: the format keeps 120, the first
    // bars are 120, and the tempo applies from the bar opened after it is taken.
    smf::Track late;
    // With the deltas added up, the notes start at ticks 0, 200 and 3840 and the tempo stands at
    // 200. The second note takes the tempo while bar 1 is open, so bar 1 keeps 120. The third note
    // opens bars 2 and 3, at 1920 and 3840, and both get 60000000 / 1000000 = 60 bpm.
    late.TimeSig(0, 4, 2).On(0, 0, 60, 100).Off(100, 0, 60).Tempo(100, 1000000);
    late.On(0, 0, 62, 100).Off(100, 0, 62).On(3540, 0, 64, 100).Off(100, 0, 64).End();
    Converted a(smf::File(480, {late}));
    ASSERT_GT(a.nResult, 0);
    nlohmann::json j = a.Json();
    EXPECT_EQ(a.Text().find(R"("format":{"bpm":120.000000,)") != std::string::npos, true);
    EXPECT_EQ(j["data"]["bar_1"]["bpm"], 120.0);
    EXPECT_EQ(j["data"]["bar_1"]["notes"].size(), 2u);  // the note that takes the tempo stays in bar 1
    EXPECT_EQ(j["data"]["bar_2"]["bpm"], 60.0);  // opened for the third note
    EXPECT_EQ(j["data"]["bar_3"]["bpm"], 60.0);

    // Two tempos before the first note: one is taken per note.
    smf::Track two;
    // Both tempos stand at tick 0, yet the first note takes only the 120 bpm one. The second note,
    // at 100 + 1820 = 1920, takes the 240 bpm one just as it opens bar 2.
    two.TimeSig(0, 4, 2).Tempo(0, 500000).Tempo(0, 250000);
    two.On(0, 0, 60, 100).Off(100, 0, 60).On(1820, 0, 62, 100).Off(100, 0, 62).End();
    Converted b(smf::File(480, {two}));
    ASSERT_GT(b.nResult, 0);
    j = b.Json();
    EXPECT_EQ(j["format"]["bpm"], 120.0);
    EXPECT_EQ(j["data"]["bar_1"]["bpm"], 120.0);
    EXPECT_EQ(j["data"]["bar_2"]["bpm"], 240.0);
}

TEST(DavaMidiConvert, KeyNames)
{
    // The octave is key / 12 - 1, so 0 gives -1, 60 would give 4 and 127 gives 9. Case matters, as
    // 62 is T4 and 64 is t4, and 57 and 59 share one name, so a name cannot be turned back into a
    // single key.
    const std::pair<int, const char*> keys[] = {
        {0, "B-1"}, {5, "S-1"}, {48, "B3"}, {57, "03"}, {59, "03"}, {61, "C#4"}, {62, "T4"},
        {63, "D#4"}, {64, "t4"}, {66, "F#4"}, {67, "G4"}, {68, "G#4"}, {70, "A#4"}, {127, "G9"},
    };
    for (const auto& k : keys)
        EXPECT_EQ(davascore::KeyName(k.first), k.second) << k.first;
}

TEST(DavaMidiConvert, ChangesThatCannotApplyAreIgnored)
{
    // A tempo of 0, a short tempo, an exponent of 7 and a short signature leave 120 and 4/4.
    smf::Track t;
    // The file holds no tempo or signature that can apply, yet it converts with the defaults. That
    // differs from a file in which such an event is absent, which is refused with
    // BV_ERR_NOTHANDLED.
    t.Tempo(0, 0).Meta(0, 0x51, {7}).TimeSig(0, 3, 7).Meta(0, 0x58, {3});
    // Four notes of a full bar each start at 0, 1920, 3840 and 5760. Since a tempo is taken per
    // note, a single note would not show whether a later bad event slips through; here it would
    // surface in one of bars 2 to 4.
    for (int i = 0; i < 4; i++)
        t.On(0, 0, 60, 100).Off(1920, 0, 60);
    t.End();
    Converted c(smf::File(480, {t}));
    ASSERT_GT(c.nResult, 0);
    nlohmann::json j = c.Json();
    EXPECT_EQ(j["format"]["bpm"], 120.0);
    for (int b = 1; b <= 4; b++) {
        EXPECT_EQ(j["data"]["bar_" + std::to_string(b)]["bpm"], 120.0) << b;
        EXPECT_EQ(j["data"]["bar_" + std::to_string(b)]["beatBar"], 4) << b;
        EXPECT_EQ(j["data"]["bar_" + std::to_string(b)]["beatNote"], 4) << b;
    }
}

TEST(DavaMidiConvert, RefusalsLeaveTheDocumentUnchanged)
{
    // Apart from the one thing it lacks, each of the next three files is complete, so the refusal
    // can only come from that gap.
    smf::Track noSig;
    noSig.Tempo(0, 500000).On(0, 0, 60, 1).Off(10, 0, 60).End();
    smf::Track noTempo;
    noTempo.TimeSig(0, 4, 2).On(0, 0, 60, 1).Off(10, 0, 60).End();
    smf::Track noNotes = Head();
    noNotes.End();
    // A zero bar length after some bars were already built.
    smf::Track lateZero = Head();
    // The 2/8 signature stands at tick 10 and the second note at 4010, two bars further on. By
    // then output for bar 1 exists, so this case checks that a failure halfway leaves none of it
    // in the document.
    lateZero.On(0, 0, 60, 1).Off(10, 0, 60).TimeSig(0, 2, 3).On(4000, 0, 60, 1).Off(10, 0, 60).End();
    std::vector<uint8_t> notMidi = {'R', 'I', 'F', 'F', 0, 0, 0, 6};

    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t nWant;
    };
    // The codes separate the causes: BV_ERR_NOTHANDLED for a readable file that lacks something
    // needed, BV_ERR_FAILED for bytes that do not parse, BV_ERR_DATA for values that give no
    // usable bars. 2/8 belongs to the last, as 2 / 3 is 0 groups and so a bar of length 0. Tick
    // 2^31 is one more than a signed 32-bit integer can hold.
    const Case cases[] = {
        {"no time signature", smf::File(480, {noSig}), BV_ERR_NOTHANDLED},
        {"no tempo", smf::File(480, {noTempo}), BV_ERR_NOTHANDLED},
        {"no notes", smf::File(480, {noNotes}), BV_ERR_NOTHANDLED},
        {"not a MIDI file", notMidi, BV_ERR_FAILED},
        {"zero beats per bar", Song(Head(500000, 0, 2), {{60, 0, 10}}), BV_ERR_DATA},
        {"2/8", Song(Head(500000, 2, 3), {{60, 0, 10}}), BV_ERR_DATA},
        {"zero division", Song(Head(), {{60, 0, 10}}, 0), BV_ERR_DATA},
        {"zero bar length later", smf::File(480, {lateZero}), BV_ERR_DATA},
        {"note at tick 2^31", Song(Head(500000, 1, 2), {{60, 0, 10}, {60, 0x80000000u, 10}}, 1), BV_ERR_DATA},
        {"one bar too many", Song(Head(), {{60, 20000u * 1920, 10}}), BV_ERR_DATA},
    };
    for (const Case& k : cases) {
        Converted c(k.bytes);
        EXPECT_EQ(c.nResult, k.nWant) << k.name;
        EXPECT_EQ(c.Text(), c.strBefore) << k.name;
    }

    // The last bar the cap allows.
    Converted ok(Song(Head(), {{60, 19999u * 1920, 10}}));
    // A start of 19999 x 1920 is the first tick of bar 20000 and still converts, while 20000 x
    // 1920 in the table above opens bar 20001 and is refused. Together they pin the cap from both
    // sides.
    EXPECT_GT(ok.nResult, 0);
    EXPECT_EQ(ok.Data()->ChildCount(), CDavaMidiConvert::kMaxBars);
}

TEST(DavaMidiConvert, FromFileWithDump)
{
    testkit::TempDir dir;
    std::vector<uint8_t> bytes = Song(Head(), {{60, 0, 480}});
    std::string mid = dir.File("song.mid");
    // The string is built from an iterator range because MIDI data holds zero bytes, at which a
    // construction from a C string would stop.
    testkit::WriteFile(mid, std::string(bytes.begin(), bytes.end()));
    CDornJson doc;
    std::string dump = dir.File(CDavaMidiConvert::kDumpFile);
    // One quarter of 480 ticks at 120 bpm lasts 500 ms. The third argument is the path for the
    // reader's dump; the call for the missing file below does without it.
    EXPECT_EQ(CDavaMidiConvert::ConvertMidi(mid.c_str(), doc.GetRoot(), dump.c_str()), 500);
    EXPECT_EQ(davascore::ReadInt(doc.GetRoot()->FindNode("format"), "barCount"), 1);
    nlohmann::json j = nlohmann::json::parse(testkit::ReadFile(dump));
    EXPECT_EQ(j["total_notes"], 1);

    CDornJson empty;
    // A file that is not there gives BV_ERR_NOTHANDLED, not the BV_ERR_FAILED of a file with
    // foreign content, and the root stays without children.
    EXPECT_EQ(CDavaMidiConvert::ConvertMidi(dir.File("missing.mid").c_str(), empty.GetRoot()), BV_ERR_NOTHANDLED);
    EXPECT_EQ(empty.GetRoot()->ChildCount(), 0);
}

namespace {

// Every note's start lies in the bar that holds it: [its start, the next bar's start).
// Answers the notes seen; adds a failure per misplaced note (the first few).
size_t CheckNotesInBars(const std::string& strDoc, const std::string& what)
{
    // Bars in document order.
    nlohmann::ordered_json j = nlohmann::ordered_json::parse(strDoc);
    const nlohmann::ordered_json& data = j.at("data");
    const int64_t nUnit = j.at("format").at("tickUnit");
    // The order of this list decides each bar's end, so the parse above has to keep document
    // order. The plain json type sorts its keys as text, which would put bar_10 before bar_2.
    std::vector<const nlohmann::ordered_json*> bars;
    for (const auto& b : data.items())
        bars.push_back(&b.value());
    size_t nNotes = 0, nWrong = 0;
    for (size_t i = 0; i < bars.size(); i++) {
        const nlohmann::ordered_json& bar = *bars[i];
        int64_t nStart = bar.at("start");
        int64_t nBeatBar = bar.at("beatBar"), nBeatNote = bar.at("beatNote");
        // A bar ends where the next one starts. The last bar has no successor, so its length comes
        // from its own signature: 6/8 at 480 gives 6 / 3 x (240 x 3) = 1440, 4/4 gives 4 x 480 =
        // 1920.
        int64_t nEnd = i + 1 < bars.size() ? (int64_t)bars[i + 1]->at("start")
                                           : nStart + (nBeatNote == 8 ? nBeatBar / 3 * (nUnit / 2 * 3) : nBeatBar * nUnit);
        if (!bar.contains("notes"))
            continue;
        // Starts within a bar may repeat but not fall. The value is reset for each bar, and -1
        // lets a first note at tick 0 pass.
        int64_t nPrev = -1;
        for (const nlohmann::ordered_json& n : bar["notes"]) {
            int64_t nTick = n.at("tickPos");
            nNotes++;
            // The count rises only for a misplaced note, because the left side of && is tested
            // first. From the fourth one on nothing is reported, which keeps a badly broken long
            // file readable.
            if ((nTick < nStart || nTick >= nEnd || nTick < nPrev) && ++nWrong <= 3)
                ADD_FAILURE() << what << ": note at " << nTick << " in bar " << i + 1 << " [" << nStart << ", " << nEnd
                              << ")";
            nPrev = nTick;
        }
    }
    return nNotes;
}

}  // namespace

// A format-1 file: tempo in a conductor track, notes in two others, the second
// track's notes starting in bar 1 too; the reader lists them track after track.
TEST(DavaMidiConvert, NotesOfEveryTrackLandInTheirBars)
{
    smf::Track conductor;
    conductor.Tempo(0, 500000).TimeSig(0, 4, 2).Tempo(1920, 400000).End();
    smf::Track one;
    uint32_t now = 0;
    // Track one's notes run to tick 3840 before track two's begin again at 240. A converter that
    // took the notes in the reader's order would have left bar 1 long before, so they have to be
    // put in order of start first.
    for (uint32_t t : {0u, 480u, 1920u, 2400u, 3840u}) {
        one.On(t - now, 0, 60, 100).Off(240, 0, 60);
        now = t + 240;
    }
    one.End();
    smf::Track two;
    now = 0;
    for (uint32_t t : {240u, 1920u, 2000u}) {
        two.On(t - now, 1, 62, 100).Off(60, 1, 62);
        now = t + 60;
    }
    two.End();
    Converted c(smf::File(480, {conductor, one, two}));
    ASSERT_GT(c.nResult, 0);
    nlohmann::json j = c.Json();
    EXPECT_EQ(CheckNotesInBars(c.Text(), "two tracks"), 8u);
    ASSERT_EQ(j["format"]["barCount"], 3);
    auto ticks = [&](int b) {
        std::vector<std::pair<int64_t, std::string>> v;
        for (const auto& n : j["data"]["bar_" + std::to_string(b)]["notes"])
            v.emplace_back(n["tickPos"], n["textKey"]);
        return v;
    };
    using V = std::vector<std::pair<int64_t, std::string>>;
    EXPECT_EQ(ticks(1), (V{{0, "B4"}, {240, "T4"}, {480, "B4"}}));
    // Equal starts keep track order.
    EXPECT_EQ(ticks(2), (V{{1920, "B4"}, {1920, "T4"}, {2000, "T4"}, {2400, "B4"}}));
    EXPECT_EQ(ticks(3), (V{{3840, "B4"}}));
    // The change at 1920 is taken by the note there and opens bar 2 at 150 bpm.
    EXPECT_DOUBLE_EQ(j["format"]["bpm"].get<double>(), 120.0);
    EXPECT_DOUBLE_EQ(j["data"]["bar_1"]["bpm"].get<double>(), 120.0);
    // 60000000 / 400000 = 150. The change stands on the first tick of bar 2, so it counts for that
    // bar and not just for the next one.
    EXPECT_DOUBLE_EQ(j["data"]["bar_2"]["bpm"].get<double>(), 150.0);
    EXPECT_DOUBLE_EQ(j["data"]["bar_3"]["bpm"].get<double>(), 150.0);
}

// Real multi-track files nobody here made: every note lands in its bar.
TEST(DavaMidiConvert, RealFilesPlaceEveryNoteInItsBar)
{
    std::string root = testkit::DebianPackage("openttd-openmsx");
    ASSERT_FALSE(root.empty());
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.path().extension() == ".mid")
            files.push_back(e.path().string());
    // The directory iterator gives no fixed order; sorting makes failures appear in the same order
    // on each run.
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 20u);
    size_t nConverted = 0, nMultiTrack = 0, nNotes = 0;
    for (const std::string& path : files) {
        std::string bytes = testkit::ReadFile(path);
        CDavaMidiReader reader;
        ASSERT_TRUE(reader.Parse((const uint8_t*)bytes.data(), bytes.size())) << path;
        CDornJson doc;
        // A refusal is allowed for a single file, since a real file may lack a tempo or a
        // signature. The lower bounds after the loop keep the test from passing when too many are
        // skipped.
        if (CDavaMidiConvert::ConvertMidi(path.c_str(), doc.GetRoot()) <= 0)
            continue;
        nConverted++;
        if (reader.m_nTrackCount > 2)
            nMultiTrack++;
        size_t n = CheckNotesInBars(doc.Serialize(nullptr, nullptr, false), path);
        // CheckNotesInBars looks only at notes that were written. Comparing its count with the
        // reader's list shows that none was dropped or written twice.
        EXPECT_EQ(n, reader.m_lstNote.size()) << path;
        nNotes += n;
    }
    EXPECT_GE(nConverted, 20u);
    EXPECT_GE(nMultiTrack, 10u);
    EXPECT_GT(nNotes, 10000u);
}

namespace {

std::string Digest(const std::string& text)
{
    CMd5Hash md5;
    return md5.GetHexText((const uint8_t*)text.data(), (int)text.size());
}

// What a conversion gives, as bytes: the score written compact and pretty behind
// the members a score document already had, and the reader's dump.
std::string ConversionDigest(const std::string& path, const testkit::TempDir& dir)
{
    const char* szDoc = R"({"ver":1,"midi":{"file":"a.mid"}})";
    CDornJson doc;
    doc.Parse(szDoc, (int)strlen(szDoc));
    int32_t nMs = CDavaMidiConvert::ConvertMidi(path.c_str(), doc.GetRoot());
    std::string compact = doc.Serialize(nullptr, nullptr, false);
    // The result code goes in with both forms of the text, so a change in the duration or in the
    // pretty printing alters the digest just as a change in the notes does.
    std::string text = std::to_string(nMs) + "\n" + compact + "\n" + doc.Serialize(nullptr, nullptr, true) + "\n";
    // A debug run reads every event for the dump; the score is the same.
    CDornJson debug;
    debug.Parse(szDoc, (int)strlen(szDoc));
    std::string dump = dir.File("dump.json");
    // The dump's name is the same for every input in this directory. Without the removal, a run
    // that writes no dump would pick up the previous file's and hide the failure in a plausible
    // digest.
    std::remove(dump.c_str());
    EXPECT_EQ(CDavaMidiConvert::ConvertMidi(path.c_str(), debug.GetRoot(), dump.c_str()), nMs) << path;
    // Compared as a plain condition, because EXPECT_EQ would print both scores in full when they
    // differ.
    EXPECT_TRUE(debug.Serialize(nullptr, nullptr, false) == compact) << path;
    return Digest(text + testkit::ReadFile(dump));
}

// A file of the benchmark's shape, small: lyrics, controllers, overlapping tracks.
std::vector<uint8_t> MixedSong()
{
    std::vector<smf::Track> tracks(3);
    uint32_t seed = 5;
    for (int t = 0; t < 3; t++) {
        // Track 0's changes use deltas, so the tempo stands at 7000 and the 6/8 at 16000, and its
        // notes come after that. The other two tracks start near 0 and play through both changes.
        smf::Track& tr = tracks[t];
        if (t == 0)
            tr.Tempo(0, 500000).TimeSig(0, 4, 2).Tempo(7000, 410000).TimeSig(9000, 6, 3);
        tr.Text(0, 0x03, "Track " + std::to_string(t));
        for (int step = 0; step < 400; step++) {
            // The product wraps modulo 2^32, which is defined for unsigned integers, so the same
            // song comes out on every platform. The first step gives 1222621274, and from it key
            // 95, delta 164 and length 1830. The seed runs on across the tracks, so each gets
            // different notes. Changing any of this arithmetic invalidates the digests of
            // mixed.mid.
            seed = seed * 1103515245u + 12345u;
            uint8_t key = (uint8_t)((seed >> 16) % 128);
            // Of every ten steps one is a lyric, one a controller change and eight are notes,
            // which makes 320 notes per track. Lyrics and controllers have delta 0 and do not move
            // the time.
            if (step % 10 == 3)
                tr.Text(0, 0x05, "la-la " + std::to_string(seed % 1000));
            else if (step % 10 == 7)
                tr.Msg(0, (uint8_t)(0xB0 | t), {7, (uint8_t)(seed >> 24 & 0x7F)});
            else
                tr.On((seed >> 8) % 300, (uint8_t)t, key, 100).Off((seed >> 4) % 2000 + 1, (uint8_t)t, key);
        }
        tr.End();
    }
    return smf::File(480, tracks);
}

}  // namespace

// The score's bytes stay what they were when the conversion was first written:
// real files nobody here made, the demo content's file and a generated one.
TEST(DavaMidiConvert, ConvertedBytesStayTheSame)
{
    std::string root = testkit::DebianPackage("openttd-openmsx");
    ASSERT_FALSE(root.empty());
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.path().extension() == ".mid")
            files.emplace_back(e.path().filename().string(), e.path().string());
    files.emplace_back("demo-scale.mid", testkit::SourceDir() + "/resources/site/dav/dava/demo-scale.mid");
    testkit::TempDir dir;
    std::string mixed = dir.File("mixed.mid");
    std::vector<uint8_t> bytes = MixedSong();
    testkit::WriteFile(mixed, std::string(bytes.begin(), bytes.end()));
    files.emplace_back("mixed.mid", mixed);
    std::sort(files.begin(), files.end());

    // Input digest, output digest.
    static const std::map<std::string, std::pair<std::string, std::string>> kExpected = {
        {"5432gone_redfarn.mid", {"ba6a65f26425392d4be6fca2558ffd3c", "fb61f1f471c9e72aefbb0ae4ddfb7cc2"}},
        {"be_sharp_bw_redfarn.mid", {"64cc8dd548ee4f3d6469f1e91b977986", "462e2c080e7a2a8a8b3bc0ef3e8cde92"}},
        {"boogi_marabi_redfarn.mid", {"ad99b6e6b6d62ab0f6241bd493d5f442", "66e8cdd03e674aeb930ba7ae8a01b91b"}},
        {"busy_schedule.mid", {"e5f7a016461f40f39ea196140dd7960a", "4cce5f4ba143c0827c44dd9b90626975"}},
        {"careless_perc_redfarn.mid", {"04f31a46786415bc62788504d95fc1a7", "5824437b7fc5b6dfdb5adb18cc8faa33"}},
        {"chemistry_lab.mid", {"c008f715cd92fbac92783680b1870e69", "15cb57af472fc7d931474725e6c698d7"}},
        {"chuggachugga.mid", {"e9dd85b591ed28790a3b58cdc0bd407b", "a03ba1811c3559fbacb0d5fb8a58de19"}},
        {"city_blues_redfarn.mid", {"19488fb5dee909908e76ebf1369989bf", "f52ee8f1b6f37a98039446591b5b88e1"}},
        {"coconut_run2.mid", {"12b8012c8d337e4a303d4a9e26d82bea", "c76d6e5470a5ba6f04a3fcab76d78ba3"}},
        {"demo-scale.mid", {"c0c98e793e76db51d5f6ffdb12dfa90e", "fea74c86f06b9cfe6714a377b6d7aac9"}},
        {"flying_scotsman.mid", {"a2bdbd4de40e46c50cd124e35a2ddebc", "bb11eca4ff1713dc832e68753d27201e"}},
        {"harp_harmony.mid", {"1c3e866ede800f7938de836055f28b05", "d8ba89388465d1361b919cf9349d4d8d"}},
        {"keep_on_rolling.mid", {"144169dae73e8ee65cf5651a7378672f", "e777c1a7b166a0360b6b6714253db104"}},
        {"linns_basket.mid", {"7fdd4368bb276a27d8137445cd964456", "7b9c74b790813540d4a41cc799669e4f"}},
        {"midnight_snow_run.mid", {"18326f7f0ce50e2e52830d039219c253", "b8aa6bdf597123d0dfbfcb36105b65ac"}},
        {"mighty_giant_run.mid", {"5933690c3eb633fb11f94fe85870e11f", "470bfc270a260ebc3f341df83f13b146"}},
        {"mixed.mid", {"3c372f82191c91d603d4abf0d0e13e7c", "a1257d625f3f41911f77d235cffe399b"}},
        {"modern_motion.mid", {"4d9aeb2814b67983fcfe7463b6e13050", "cba794cb0c98ee65fba37ee6357324a3"}},
        {"moo_redfarn.mid", {"6ce3cc66ff95b15f7c1720d55bac9f0c", "02ca96f73f12a1ceac4897ee6415b463"}},
        {"mosey_along_redfarn.mid", {"d9f84aef99cd9d8eb45b9bbc5a77314d", "ef3c43dd8f4390ceae7b16cdc653c39b"}},
        {"no_work_song_redfarn.mid", {"50fa3db6cbe152f94f086482d8f21baf", "6ff055bc60e6e858b418a3ea4913822f"}},
        {"relax_song.mid", {"40a9c47708a170c2678d8960e7a95100", "10253ae40351266e23f71d61438fe93d"}},
        {"run_for_your_life.mid", {"37fdc046eb02a218ebf23c69e7f4afe8", "0e27f96fa735e563790a0c1eaca2da52"}},
        {"say_what_redfarn.mid", {"23c6d2ee9018c60af0121b9ec36726c2", "781a4da9ef5dbf13e0159228c664042c"}},
        {"slow_neasy_redfarn.mid", {"00350b9939877c2cdedd948c94ce3c2b", "67aee0e26589617f1579c899512c8c69"}},
        {"the_fast_route.mid", {"a18f710acd2e0ec3978484664ef59e74", "0942ef6899f9a87c80226fadfddd23f0"}},
        {"the_hobo_redfarn.mid", {"3eafcfb5888cbbbc269281a15a129745", "ccb9dd6d11983f0bbfde63ce3bc182eb"}},
        {"train_filled_with_cash.mid", {"08a209cf03db2fb6965151d3b0957259", "bb776aa5bb9af4f88261f444e59ab596"}},
        {"ttsong_iii_imuh3.mid", {"d08be915c85cbb9b3f9a12515d921c2c", "88f730e3c10b64553c3f238412621da5"}},
        {"ttsong_iv_imuh3.mid", {"c0cd1ae38244d4adc11b4d42aff13b30", "c51e012b84914b6f5c037dc87c84aebb"}},
        {"tttheme2.mid", {"dc39f7086ed4947eebc87e8d9bbc285c", "40b10761429667cfdce422936408ac45"}},
        {"ultimate_run.mid", {"144c9bd9a74bfffd63b3951798676419", "019252b2d862c2e541beeb84465d0fb5"}},
        {"wood_whistles.mid", {"54123bf99dec2739ed213a533fce3b55", "6b1f035e474fe0e69356713d57b8df32"}},
    };
    for (const auto& f : files) {
        std::string in = Digest(testkit::ReadFile(f.second));
        std::string out = ConversionDigest(f.second, dir);
        auto it = kExpected.find(f.first);
        if (it == kExpected.end()) {
            // The message has the form of a row of kExpected, so a new file's entry can be copied
            // from the output once its conversion has been checked.
            ADD_FAILURE() << "no digest for {\"" << f.first << "\", {\"" << in << "\", \"" << out << "\"}},";
            continue;
        }
        // The input is checked first so that a changed source file is not mistaken for a changed
        // conversion. It ends the test, whereas a differing output lets the remaining files run.
        ASSERT_EQ(in, it->second.first) << f.first << ": the input changed";
        EXPECT_EQ(out, it->second.second) << f.first;
    }
    // The loop notices files without a row; this notices the reverse, a row whose file was not
    // found.
    EXPECT_EQ(files.size(), kExpected.size());
}
