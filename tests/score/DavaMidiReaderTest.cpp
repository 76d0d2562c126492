// The MIDI reader on files made byte by byte: lengths, running status, note
// pairing, the dump, and corrupt input.
#include <gtest/gtest.h>

#include "foundation/CDornJson.h"
#include "score/midi/CDavaMidiConvert.h"
#include "score/midi/CDavaMidiReader.h"
#include "score/page/CDavaScore.h"
#include "tests/kit/TestKit.h"
#include "tests/score/SmfWriter.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <filesystem>

namespace {

// Goes through a real file, so WriteJson is tested along with the parser's reading of it. The text
// is read before the temporary folder goes out of scope. EXPECT stands here because gtest's ASSERT
// macros only work in functions returning void.
nlohmann::json DumpOf(const CDavaMidiReader& reader, std::string* pText = nullptr)
{
    testkit::TempDir dir;
    std::string path = dir.File("dump.json");
    EXPECT_TRUE(reader.WriteJson(path.c_str()));
    std::string text = testkit::ReadFile(path);
    if (pText != nullptr)
        *pText = text;
    return nlohmann::json::parse(text);  // throws (fails the test) on invalid JSON
}

// Leaves Parse's third argument at its default, which keeps the whole event list; the timing-only
// test below passes Keep::Timing itself.
bool ParseBytes(CDavaMidiReader& reader, const std::vector<uint8_t>& bytes)
{
    return reader.Parse(bytes.data(), bytes.size());
}

}  // namespace

TEST(DavaMidiReader, MetricalLengthAndDump)
{
    smf::Track t;
    t.Tempo(0, 500000).TimeSig(0, 4, 2).On(0, 0, 60, 100).Off(960, 0, 60).End(960);
    CDavaMidiReader reader;
    ASSERT_TRUE(ParseBytes(reader, smf::File(96, {t})));
    // Deltas add up: the Note Off stands at 960 and the End of Track 960 later, at 1920. 1920 / 96
    // = 20 quarters of 0.5 s make 10 s, so the end event counts towards the length and not just
    // the last note.
    EXPECT_DOUBLE_EQ(reader.GetDuration(), 10.0);

    std::string text;
    nlohmann::json j = DumpOf(reader, &text);
    EXPECT_EQ(j["duration"]["seconds"].get<double>(), 10.0);
    EXPECT_EQ(j["duration"]["ticks"].get<uint64_t>(), 1920u);
    EXPECT_EQ(j["tempo"]["bpm"].get<double>(), 120.0);
    EXPECT_EQ(j["tempo"]["microsecondsPerQuarterNote"].get<uint32_t>(), 500000u);
    EXPECT_EQ(j["header"]["division"].get<int>(), 96);
    EXPECT_FALSE(j["header"]["isSMPTE"].get<bool>());
    // Two-space indentation and members in ascending key order.
    EXPECT_EQ(text.rfind("{\n  \"duration\": {", 0), 0u) << text.substr(0, 40);
    // A newline and exactly two spaces before the quote match top-level members only, since nested
    // ones are indented deeper.
    size_t nHeader = text.find("\n  \"header\""), nNotes = text.find("\n  \"notes_sample\"");
    size_t nStats = text.find("\n  \"statistics\""), nTracks = text.find("\n  \"tracks\"");
    EXPECT_TRUE(nHeader < nNotes && nNotes < nStats && nStats < nTracks);
    EXPECT_EQ(j["statistics"]["minPitch"].get<int>(), 60);
    // The expected name of key 60 is B4; the common C4 would fail here.
    EXPECT_EQ(j["notes_sample"][0]["pitch"]["name"].get<std::string>(), "B4");
}

TEST(DavaMidiReader, SmpteLengths)
{
    struct Case
    {
        uint8_t d1, d2;
        uint32_t nLast;
        int nFps;
        double dSeconds;
    };
    // The first division byte is a negative frame rate in two's complement: 0xE7 is -25, 0xE3 is
    // -29, 0xE8 is -24. The second is the ticks per frame. Seconds are ticks / (rate * ticks per
    // frame), so 2000 / (25 * 40) = 2.
    const Case cases[] = {
        {0xE7, 0x28, 2000, 25, 2.0},      // 25 fps, 40 ticks per frame
        {0xE3, 10, 2997, 29, 10.0},       // 29 stands for 29.97 fps
        {0xE8, 0, 2000, 24, 0.0},         // no ticks per frame: no length
    };
    for (const Case& c : cases) {
        smf::Track t;
        t.On(0, 0, 60, 1).Off(c.nLast, 0, 60).End();
        CDavaMidiReader reader;
        ASSERT_TRUE(ParseBytes(reader, smf::File(0, c.d1, c.d2, {t})));
        // 2997 / (29.97 * 10) gives 10 s, while a plain 29 would give about 10.33. The tolerance
        // only absorbs floating-point rounding.
        EXPECT_NEAR(reader.GetDuration(), c.dSeconds, 1e-9) << c.nFps;
        EXPECT_EQ(reader.m_bSmpte, 1);
        // The stored rate stays the nominal 29; 29.97 enters only into the length.
        EXPECT_EQ(reader.m_nSmpteFps, c.nFps);
        EXPECT_EQ(reader.m_nTicksPerFrame, c.d2);
        nlohmann::json j = DumpOf(reader);
        EXPECT_TRUE(j["header"]["isSMPTE"].get<bool>());
        EXPECT_EQ(j["header"]["smpteFormat"].get<int>(), c.nFps);
        EXPECT_EQ(j["header"]["ticksPerFrame"].get<int>(), c.d2);
    }
    // A metrical division of 0 has no length either.
    smf::Track t;
    t.On(0, 0, 60, 1).Off(100, 0, 60).End();
    CDavaMidiReader reader;
    ASSERT_TRUE(ParseBytes(reader, smf::File(0, {t})));
    EXPECT_EQ(reader.GetDuration(), 0.0);
    // The last event stands at tick 100, yet the dump reports 0 ticks: without a usable division
    // the tick count is dropped together with the seconds.
    EXPECT_EQ(DumpOf(reader)["duration"]["ticks"].get<int>(), 0);
}

TEST(DavaMidiReader, RunningStatusAlsoAfterSystemStatuses)
{
    smf::Track t;
    // The second message has no status byte and takes over 0x91 from the first. Both must come out
    // as kind 0x90 on channel 1, the status byte split into its high and low half.
    t.Msg(0, 0x91, {0x3C, 0x64}).Data(0, {0x3E, 0x64});
    // After a meta event the running status is 0xFF: the next data byte is read as a meta type.
    t.Text(10, 0x01, "a").Data(0, {0x01, 0x02, 'h', 'i'});
    t.End();
    CDavaMidiReader reader;
    ASSERT_TRUE(ParseBytes(reader, smf::File(480, {t})));
    const auto& ev = reader.m_lstTrack.at(0).m_lstEvent;
    ASSERT_EQ(ev.size(), 5u);
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(ev[i].m_nKind, 0x90);
        EXPECT_EQ(ev[i].m_nChannel, 1);
    }
    EXPECT_TRUE(ev[1].m_lstData == (std::vector<uint8_t>{0x3E, 0x64}));
    EXPECT_EQ(ev[3].m_strType, "Text Event");
    EXPECT_EQ(ev[3].Text(), "hi");
    // The first text event moves the track to tick 10 and the second has a delta of 0, so it stays
    // there.
    EXPECT_EQ(ev[3].m_nAbsolute, 10u);
    EXPECT_EQ(ev[4].m_strType, "End of Track");
}

// An open note is looked up by channel and key together, so key 60 can sound on channels 0 and 1
// at once. Open notes outlive their track, while each track counts its ticks from 0 again.
TEST(DavaMidiReader, NotePairingPerChannelAndKeyInEndOrder)
{
    smf::Track t0, t1;
    t0.On(0, 0, 60, 100)       // ch0 60 opens at 0
        .On(10, 1, 60, 90)     // ch1 60 at 10
        .Off(10, 1, 60, 33)    // ch1 60 ends at 20
        .On(10, 0, 62, 80)     // ch0 62 at 30
        .On(5, 0, 62, 80)      // a second Note On restarts it at 35
        .On(5, 0, 62, 0)       // velocity 0 ends it at 40
        .Off(5, 2, 70)         // never opened: ignored
        .Off(5, 0, 60, 7)      // ch0 60 ends at 50
        .On(0, 3, 64, 100)     // closed in the next track
        .On(0, 4, 65, 100)     // never closed: dropped
        .End();
    // Tick 480 of this track closes the note opened at tick 50 of the first: length 430, filed
    // under track 1, where it ended.
    t1.Off(480, 3, 64, 1).End();
    CDavaMidiReader reader;
    ASSERT_TRUE(ParseBytes(reader, smf::File(480, {t0, t1})));
    struct Want
    {
        int key, ch, start, len, vel, track;
    };
    // Rows follow the order in which the notes are closed, so key 60 on channel 0 comes third
    // although it starts first. The velocity is that of the release: 33 for channel 1, not the 90
    // it was struck with.
    const Want want[] = {{60, 1, 10, 10, 33, 0}, {62, 0, 35, 5, 0, 0}, {60, 0, 0, 50, 7, 0}, {64, 3, 50, 430, 1, 1}};
    // Has to stop the test on a mismatch, as the loop below indexes four entries.
    ASSERT_EQ(reader.m_lstNote.size(), 4u);
    for (size_t i = 0; i < 4; i++) {
        const CDavaMidiReader::Note& n = reader.m_lstNote[i];
        EXPECT_EQ(n.m_nKey, want[i].key) << i;
        EXPECT_EQ(n.m_nChannel, want[i].ch) << i;
        EXPECT_EQ((int)n.m_nStart, want[i].start) << i;
        EXPECT_EQ((int)n.m_nLength, want[i].len) << i;
        EXPECT_EQ(n.m_nVelocity, want[i].vel) << i;
        EXPECT_EQ(n.m_nTrack, want[i].track) << i;
    }
    // The velocity-0 Note On was read as a Note Off.
    EXPECT_EQ(reader.m_lstTrack[0].m_lstEvent[5].m_nKind, 0x80);

    // A second parse starts from empty lists.
    smf::Track t;
    t.On(0, 0, 60, 100).On(480, 0, 60, 0).End();
    ASSERT_TRUE(ParseBytes(reader, smf::File(480, {t})));
    ASSERT_EQ(reader.m_lstNote.size(), 1u);
    EXPECT_EQ(reader.m_lstNote[0].m_nLength, 480u);
    EXPECT_EQ(reader.m_lstNote[0].m_nVelocity, 0);
    EXPECT_EQ(reader.m_lstTrack.size(), 1u);
}

TEST(DavaMidiReader, ControllersProgramBankAndEventSample)
{
    smf::Track t;
    t.Text(0, 0x03, "Piano").Msg(0, 0xB2, {7, 90}).Msg(0, 0xB2, {0, 3}).Msg(0, 0xB2, {3, 11}).Msg(0, 0xC2, {42});
    // The closing 0xF7 is part of the payload, which is why five data bytes are expected further
    // down.
    t.SysEx(0, 0xF0, {0x7E, 0x7F, 0x09, 0x01, 0xF7});
    for (int i = 0; i < 18; i++)
        t.Msg(1, 0xE2, {0, 64});
    t.End();  // 25 events
    CDavaMidiReader reader;
    ASSERT_TRUE(ParseBytes(reader, smf::File(480, {t})));
    const CDavaMidiReader::Track& tr = reader.m_lstTrack.at(0);
    EXPECT_EQ(tr.m_strName, "Piano");
    EXPECT_EQ(tr.m_nProgram, 42);
    // Controller 0 sets the track's bank and is still listed among the controllers as Bank Select.
    EXPECT_EQ(tr.m_nBank, 3);

    nlohmann::json j = DumpOf(reader)["tracks"][0];
    EXPECT_EQ(j["name"], "Piano");
    EXPECT_EQ(j["controllers"]["Volume"].get<int>(), 90);
    EXPECT_EQ(j["controllers"]["Bank Select"].get<int>(), 3);
    // A controller without a name of its own is listed by its number.
    EXPECT_EQ(j["controllers"]["Controller 3"].get<int>(), 11);
    EXPECT_EQ(j["program"].get<int>(), 42);
    EXPECT_EQ(j["eventCount"].get<int>(), 25);
    EXPECT_EQ(j["total_events"].get<int>(), 25);
    // The sample stops at 10 events, while both counts above report all 25.
    ASSERT_EQ(j["events_sample"].size(), 10u);
    const nlohmann::json& meta = j["events_sample"][0];
    // For a meta event, type and channel are just the halves of its status byte: 0xFF gives 0xF0
    // and 15. What it really is stands in metaType. A true System Exclusive, status 0xF0, shows
    // channel 0 instead.
    EXPECT_EQ(meta["type"], "System Exclusive");
    EXPECT_EQ(meta["typeHex"], "0xF0");
    EXPECT_EQ(meta["channel"].get<int>(), 15);
    EXPECT_EQ(meta["metaType"], "Track Name");
    EXPECT_EQ(meta["text"], "Piano");
    const nlohmann::json& cc = j["events_sample"][1];
    EXPECT_EQ(cc["type"], "Control Change");
    EXPECT_EQ(cc["typeHex"], "0xB0");
    EXPECT_EQ(cc["channel"].get<int>(), 2);
    EXPECT_EQ(cc["data"], nlohmann::json::array({7, 90}));
    EXPECT_FALSE(cc.contains("metaType"));
    const nlohmann::json& sysex = j["events_sample"][5];
    EXPECT_EQ(sysex["metaType"], "System Exclusive");
    EXPECT_EQ(sysex["channel"].get<int>(), 0);
    EXPECT_EQ(sysex["data"].size(), 5u);
    EXPECT_EQ(CDavaMidiReader::ControllerName(127), "Poly Mode On");
    // Wrapping the expected name in a std::string compares text, even where the function returns a
    // plain char pointer.
    EXPECT_EQ(CDavaMidiReader::EventTypeName(0xA0), std::string("Polyphonic Key Pressure"));
}

TEST(DavaMidiReader, TempoOfZeroIsIgnored)
{
    smf::Track t;
    // Two unusable tempos follow the good one: a value of zero, and a payload of two bytes where a
    // tempo has three. Neither may replace the 400000.
    t.Tempo(0, 400000).Tempo(0, 0).Meta(0, 0x51, {1, 2}).On(0, 0, 60, 1).Off(480, 0, 60).End();
    CDavaMidiReader reader;
    ASSERT_TRUE(ParseBytes(reader, smf::File(480, {t})));
    EXPECT_EQ(reader.m_nTempoUs, 400000u);
    // 60,000,000 / 400,000 = 150 beats a minute; a tempo of zero would have made this a division
    // by zero.
    EXPECT_EQ(reader.m_dTempoBpm, 150.0);
    EXPECT_DOUBLE_EQ(reader.GetDuration(), 0.4);
    EXPECT_TRUE(std::isfinite(reader.GetDuration()));
}

TEST(DavaMidiReader, NonUtf8TextKeepsTheDumpValid)
{
    smf::Track t;
    t.Text(0, 0x03, std::string("\xC7\xD9\xC7\xD9 \xFF", 6)).Text(0, 0x05, "ok").End();
    CDavaMidiReader reader;
    ASSERT_TRUE(ParseBytes(reader, smf::File(480, {t})));
    // The JSON parser throws on ill-formed UTF-8, so a raw byte left in the dump would already
    // fail here.
    nlohmann::json j = DumpOf(reader);
    std::string name = j["tracks"][0]["name"].get<std::string>();
    EXPECT_NE(name.find("\xEF\xBF\xBD"), std::string::npos) << name;  // U+FFFD
    EXPECT_EQ(j["tracks"][0]["events_sample"][1]["text"], "ok");
}

TEST(DavaMidiReader, WriteJsonReportsFailures)
{
    smf::Track t;
    t.End();
    CDavaMidiReader reader;
    ASSERT_TRUE(ParseBytes(reader, smf::File(480, {t})));
    testkit::TempDir dir;
    // Missing parent folders are not created; the call answers false.
    EXPECT_FALSE(reader.WriteJson(dir.File("no/such/folder/dump.json").c_str()));
    EXPECT_FALSE(reader.WriteJson(""));
    // On Linux this device accepts the open and refuses the data. With buffered output the error
    // may show only at the flush or close, so success has to be judged after that.
    EXPECT_FALSE(reader.WriteJson("/dev/full"));  // opens, but the write fails
}

TEST(DavaMidiReader, CorruptFilesFailFast)
{
    smf::Track t;
    t.Tempo(0, 500000).Text(0, 0x03, "x").On(0, 0, 60, 100).Off(480, 0, 60).End();
    smf::Track t2;
    t2.On(0, 1, 61, 100).Off(480, 1, 61).End();
    const std::vector<uint8_t> good = smf::File(480, {t, t2});
    CDavaMidiReader reader;
    ASSERT_TRUE(ParseBytes(reader, good));
    // Every cut of the file fails, but for the last byte: the length of the final
    // End of Track reads as 0 when the data ends inside it.
    for (size_t n = 0; n + 1 < good.size(); n++)
        EXPECT_FALSE(reader.Parse(good.data(), n)) << "cut at " << n;

    std::vector<std::pair<const char*, std::vector<uint8_t>>> cases;
    // Starts again from the good file before each edit, so a case holds a single fault and its
    // failure can be put down to that.
    auto bad = good;
    bad[0] = 'X';
    cases.push_back({"no MThd", bad});
    bad = good;
    // Bytes 4 to 7 hold the header length, high byte first, and 6 is the expected value.
    bad[7] = 7;
    cases.push_back({"header length 7", bad});
    bad = good;
    // Skips the 14-byte header, the first chunk's 8 bytes of tag and length, and its body, which
    // lands on the M of the second MTrk.
    bad[14 + 8 + t.m_b.size()] = 'X';  // second chunk tag
    cases.push_back({"second chunk not MTrk", bad});
    // The header announces two tracks and only one follows.
    cases.push_back({"missing MTrk", smf::File(1, 0x01, 0xE0, {t}, 2)});
    smf::Track noEnd;
    noEnd.On(0, 1, 61, 100).Off(480, 1, 61);
    cases.push_back({"chunk length 0x0FFFFFFF", smf::File(0, 0x01, 0xE0, {noEnd}, -1, 0x0FFFFFFF)});
    smf::Track huge;
    // Each length byte carries seven bits, so 8F FF FF 7F is 0x0FFFFFFF, about 268 million, with
    // one byte behind it. The length has to be checked against the data left before it is relied
    // on.
    huge.Delta(0).Bytes({0xFF, 0x01, 0x8F, 0xFF, 0xFF, 0x7F, 'a'});  // meta of 0x0FFFFFFF bytes
    cases.push_back({"meta length beyond the data", smf::File(480, {huge})});
    smf::Track huge2;
    huge2.Delta(0).Bytes({0xF0, 0x8F, 0xFF, 0xFF, 0x7F, 0x01});
    cases.push_back({"sysex length beyond the data", smf::File(480, {huge2})});
    smf::Track cut;
    // A Note On with its key but no velocity.
    cut.Delta(0).Bytes({0x90, 0x3C});
    cases.push_back({"event cut by the end", smf::File(480, {cut})});
    for (const auto& c : cases)
        EXPECT_FALSE(reader.Parse(c.second.data(), c.second.size())) << c.first;
    EXPECT_FALSE(reader.Parse(nullptr, 0));

    // An event that starts before the chunk's end is read whole; reading goes on where it stopped.
    smf::Track overrun;
    overrun.On(0, 0, 60, 100).Off(10, 0, 60).End();
    // The chunk claims 2 bytes, but its first event takes 4: a delta and three message bytes. It
    // starts inside the chunk and is read whole; the next would start at 4, past the end, so one
    // event remains.
    std::vector<uint8_t> bytes = smf::File(0, 0x01, 0xE0, {overrun}, -1, 2);
    ASSERT_TRUE(ParseBytes(reader, bytes));
    EXPECT_EQ(reader.m_lstTrack.at(0).m_lstEvent.size(), 1u);
}

TEST(DavaMidiReader, MutatedFilesKeepTheInvariants)
{
    smf::Track a, b;
    a.Tempo(0, 500000).TimeSig(0, 6, 3).Text(0, 0x03, "Melody").Msg(0, 0xB0, {7, 90}).Msg(0, 0xC0, {19});
    a.On(0, 0, 60, 100).Data(240, {62, 90}).Off(240, 0, 60).On(0, 0, 62, 0).On(960, 0, 64, 80).Off(480, 0, 64).End();
    b.SysEx(0, 0xF0, {0x7E, 0x7F, 0x09, 0x01, 0xF7}).On(0, 9, 36, 127).On(120, 9, 36, 0).Msg(0, 0xE9, {0, 64}).End();
    const std::vector<uint8_t> good = smf::File(480, {a, b});
    // A fixed seed gives the same 3000 files on each run, so a reported round can be reproduced.
    uint32_t seed = 11;
    int nParsed = 0, nConverted = 0;
    for (int round = 0; round < 3000; round++) {
        std::vector<uint8_t> bytes = good;
        // Makes one to four changes, depending on the round. The position leaves out the
        // generator's low eight bits, which repeat after short periods.
        for (int k = 0; k <= round % 4; k++) {
            seed = seed * 1103515245u + 12345u;
            bytes[(seed >> 8) % bytes.size()] = (uint8_t)(seed >> 24);
        }
        CDavaMidiReader reader;
        // Being refused is a valid outcome for a damaged file; the counts at the end make sure
        // that enough of them get past this point.
        if (!ParseBytes(reader, bytes))
            continue;
        nParsed++;
        // The dump stays JSON whatever the text bytes were.
        std::string text = reader.ToJson().dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
        ASSERT_TRUE(nlohmann::json::accept(text)) << "round " << round;
        size_t nEvents = 0;
        for (const auto& t : reader.m_lstTrack)
            nEvents += t.m_lstEvent.size();
        // A note is listed only when an event closes it, so there can't be more notes than events.
        EXPECT_LE(reader.m_lstNote.size(), nEvents);
        CDornJson doc;
        int32_t nMs = CDavaMidiConvert::ConvertReader(reader, doc.GetRoot());
        if (nMs < 0) {
            // A refused conversion must leave the target node empty, not half filled.
            EXPECT_EQ(doc.GetRoot()->ChildCount(), 0) << "round " << round;
            continue;
        }
        nConverted++;
        CJsonNode* data = doc.GetRoot()->FindNode("data");
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(davascore::ReadInt(doc.GetRoot()->FindNode("format"), "barCount"), data->ChildCount());
        // A changed delta or tempo can stretch a short file enormously; the converter has to
        // refuse it or stay within its limit.
        EXPECT_LE(data->ChildCount(), CDavaMidiConvert::kMaxBars);
    }
    // Most single changes keep a readable file; many still convert.
    EXPECT_GT(nParsed, 300);
    // Without these floors the test would also pass if the reader or converter refused everything.
    EXPECT_GT(nConverted, 100);
}

// Reading for the conversion keeps only tempo and time signatures, and finds the
// same notes and length as reading every event: real files, and a file whose
// first track holds nothing but its end and whose last event is a lyric.
TEST(DavaMidiReader, TimingOnlyReadingFindsWhatAFullReadFinds)
{
    std::string root = testkit::DebianPackage("openttd-openmsx");
    ASSERT_FALSE(root.empty());
    std::vector<std::string> lstBytes;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.path().extension() == ".mid")
            lstBytes.push_back(testkit::ReadFile(e.path().string()));
    // Guards against a package folder with few or no MIDI files, where the loop would prove
    // little.
    ASSERT_GE(lstBytes.size(), 20u);
    smf::Track empty;
    empty.End();
    smf::Track notes;
    // The lyric lands at tick 1440, 960 after the last note. Timing mode doesn't keep it, but its
    // time must still count towards the length.
    notes.Tempo(0, 400000).TimeSig(0, 3, 2).On(0, 0, 60, 90).Off(480, 0, 60).Text(960, 0x05, "la").End();
    std::vector<uint8_t> made = smf::File(96, {empty, notes});
    lstBytes.emplace_back(made.begin(), made.end());
    for (const std::string& bytes : lstBytes) {
        CDavaMidiReader all, timing;
        ASSERT_TRUE(all.Parse((const uint8_t*)bytes.data(), bytes.size()));
        ASSERT_TRUE(timing.Parse((const uint8_t*)bytes.data(), bytes.size(), CDavaMidiReader::Keep::Timing));
        EXPECT_EQ(timing.GetDuration(), all.GetDuration());
        ASSERT_EQ(timing.m_lstNote.size(), all.m_lstNote.size());
        // Compares whole Note objects byte by byte, so a newly added field is covered too. This
        // relies on Note holding plain values: padding or a pointer could make equal notes differ.
        EXPECT_EQ(memcmp(timing.m_lstNote.data(), all.m_lstNote.data(), all.m_lstNote.size() * sizeof(CDavaMidiReader::Note)), 0);
        ASSERT_EQ(timing.m_lstTrack.size(), all.m_lstTrack.size());
        for (size_t t = 0; t < all.m_lstTrack.size(); t++) {
            std::vector<std::pair<uint32_t, std::string_view>> lstWant, lstGot;
            for (const auto& ev : all.m_lstTrack[t].m_lstEvent)
                if (ev.m_strType == "Set Tempo" || ev.m_strType == "Time Signature")
                    lstWant.emplace_back(ev.m_nAbsolute, ev.m_strType);
            // Not filtered like the full list, so an event of another type kept in timing mode
            // shows up as a difference.
            for (const auto& ev : timing.m_lstTrack[t].m_lstEvent)
                lstGot.emplace_back(ev.m_nAbsolute, ev.m_strType);
            EXPECT_EQ(lstGot, lstWant) << "track " << t;
            // The name has to be picked up even though the event carrying it isn't kept.
            EXPECT_EQ(timing.m_lstTrack[t].m_strName, all.m_lstTrack[t].m_strName);
        }
    }
    // 1440 ticks at 96 a quarter and 0.4 s a quarter.
    CDavaMidiReader made2;
    ASSERT_TRUE(made2.Parse(made.data(), made.size(), CDavaMidiReader::Keep::Timing));
    // Counting only up to the last note, 480 ticks, would give 2.0 here.
    EXPECT_DOUBLE_EQ(made2.GetDuration(), 6.0);
}
