// The reader beside midicsv: on files made by abc2midi and csvmidi, the events
// of every track (count, absolute time, kind, channel, data) and the paired
// notes equal what midicsv lists.
#include <gtest/gtest.h>

#include "foundation/CDornJson.h"
#include "score/midi/CDavaMidiConvert.h"
#include "score/midi/CDavaMidiReader.h"
#include "score/page/CDavaScore.h"
#include "tests/kit/TestKit.h"

#include <cstdlib>
#include <map>
#include <sstream>

namespace {

// The defaults describe whatever is not a channel message: meta events and system exclusive all
// count as kind 0xF0. A channel of -1 tells the test to compare only time and kind, as no data is
// read for these.
struct PeerEvent
{
    uint32_t nTime = 0;
    int nKind = 0xF0;
    int nChannel = -1;  // channel messages only
    std::vector<int> lstData;
};

// midicsv puts a space after each comma, and a line may end in a carriage return. A field of
// blanks alone gives an empty string.
std::string Trim(const std::string& s)
{
    size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(" \r");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// midicsv's listing: the events of each track (Start_track is no event).
std::vector<std::vector<PeerEvent>> ReadListing(const std::string& csv)
{
    static const std::map<std::string, int> kKinds = {
        {"Note_off_c", 0x80}, {"Note_on_c", 0x90},  {"Poly_aftertouch_c", 0xA0},   {"Control_c", 0xB0},
        {"Program_c", 0xC0},  {"Channel_aftertouch_c", 0xD0}, {"Pitch_bend_c", 0xE0},
    };
    std::vector<std::vector<PeerEvent>> tracks;
    std::istringstream in(csv);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::istringstream ls(line);
        std::string part;
        // Only the first three fields are split here. Text events may contain commas, as the title
        // "Controls, bends and a sysex" does, so the rest of the line is split only for channel
        // messages, where it is all numbers.
        while (f.size() < 3 && std::getline(ls, part, ','))
            f.push_back(Trim(part));
        // The header and the end line carry track number 0, which would wrap around in the nTrack
        // - 1 index below.
        if (f.size() < 3 || f[2] == "Header" || f[2] == "End_of_file")
            continue;
        size_t nTrack = (size_t)std::stoul(f[0]);
        // Done before Start_track is skipped, so a track counts as soon as it is announced. The
        // listing numbers tracks from 1, the vector from 0.
        if (tracks.size() < nTrack)
            tracks.resize(nTrack);
        if (f[2] == "Start_track")
            continue;
        PeerEvent ev;
        ev.nTime = (uint32_t)std::stoul(f[1]);
        auto kind = kKinds.find(f[2]);
        if (kind != kKinds.end()) {
            ev.nKind = kind->second;
            std::vector<int> values;
            while (std::getline(ls, part, ','))
                values.push_back(std::stoi(Trim(part)));
            ev.nChannel = values.at(0);
            values.erase(values.begin());
            if (ev.nKind == 0xE0) {  // listed as one 14-bit value
                // Split back into the two data bytes of the message, low seven bits first: 9000
                // becomes {40, 70}, as 70 x 128 + 40 = 9000.
                ev.lstData = {values.at(0) & 0x7F, values.at(0) >> 7};
            } else {
                ev.lstData = values;
            }
            // A note-on with velocity 0 means note-off in MIDI. The listing keeps it as Note_on_c,
            // so it is converted here to match the kind the reader reports.
            if (ev.nKind == 0x90 && ev.lstData.at(1) == 0)
                ev.nKind = 0x80;
        }
        tracks[nTrack - 1].push_back(ev);
    }
    return tracks;
}

struct PeerNote
{
    int nKey, nChannel, nTrack;
    uint32_t nStart, nLength;
};

// Pairing by (channel, key) across the file, in the order the notes end.
std::vector<PeerNote> PairNotes(const std::vector<std::vector<PeerEvent>>& tracks)
{
    // Not cleared between tracks, so a note left open in one track can be ended in a later one and
    // is then counted for the track of its end. A second note-on for an open key replaces the
    // start, and a note-off without an open note is dropped.
    std::map<std::pair<int, int>, uint32_t> open;
    std::vector<PeerNote> notes;
    for (size_t t = 0; t < tracks.size(); t++) {
        for (const PeerEvent& ev : tracks[t]) {
            if (ev.nKind != 0x80 && ev.nKind != 0x90)
                continue;
            auto key = std::make_pair(ev.nChannel, ev.lstData.at(0));
            if (ev.nKind == 0x90) {
                open[key] = ev.nTime;
            } else if (open.count(key)) {
                notes.push_back({key.second, key.first, (int)t, open[key], ev.nTime - open[key]});
                open.erase(key);
            }
        }
    }
    return notes;
}

struct Fixture
{
    const char* szName;
    const char* szTool;  // "abc2midi" or "csvmidi"
    const char* szSource;
};

// The two abc sources cover 6/8 with two voices and 4/4 with chords. The third, written event by
// event, contains each kind listed in kKinds, both ways of ending a note, and text with a comma.
// Its notes end in the order 60, 64, 67, 36, 38.
const Fixture kFixtures[] = {
    {"jig", "abc2midi", R"(X:1
T:Two voices in six-eight
M:6/8
L:1/8
Q:3/8=100
K:D
V:1
|:d2f a2f|g2e c2A|[DFA]3 z3|B>cd e2d:|
V:2 clef=bass
|:D,3 A,,3|E,3 A,,3|D,6|G,3 A,3:|
)"},
    {"reel", "abc2midi", R"(X:2
T:Chords, dynamics and an instrument
M:4/4
L:1/8
Q:1/4=132
K:G
%%MIDI program 40
!p!GABc dedB|!f![GBd]2 [GBd]2 g4|"G"B2AG "D7"FGAF|"C"E2G2 "G"G4|]
)"},
    {"controls", "csvmidi", R"(0, 0, Header, 1, 2, 96
1, 0, Start_track
1, 0, Title_t, "Controls, bends and a sysex"
1, 0, Time_signature, 3, 2, 24, 8
1, 0, Tempo, 600000
1, 0, System_exclusive, 5, 126, 127, 9, 1, 247
1, 0, Program_c, 2, 19
1, 0, Control_c, 2, 7, 90
1, 0, Control_c, 2, 0, 1
1, 0, Note_on_c, 2, 60, 100
1, 24, Note_on_c, 2, 64, 90
1, 48, Pitch_bend_c, 2, 9000
1, 60, Channel_aftertouch_c, 2, 50
1, 72, Poly_aftertouch_c, 2, 64, 40
1, 96, Note_on_c, 2, 60, 0
1, 96, Note_off_c, 2, 64, 12
1, 100, Marker_t, "verse"
1, 300, Note_on_c, 2, 67, 80
1, 400, Note_on_c, 2, 67, 0
1, 450, End_track
2, 0, Start_track
2, 0, Sequencer_specific, 3, 0, 0, 65
2, 10, Note_on_c, 9, 36, 127
2, 20, Note_on_c, 9, 36, 0
2, 20, Note_on_c, 9, 38, 127
2, 30, Note_off_c, 9, 38, 0
2, 400, End_track
0, 0, End_of_file
)"},
};

}  // namespace

TEST(DavaMidiPeer, EventsAndNotesEqualMidicsvListing)
{
    testkit::TempDir dir;
    for (const Fixture& fx : kFixtures) {
        SCOPED_TRACE(fx.szName);
        std::string src = dir.File(std::string(fx.szName) + ".src");
        std::string mid = dir.File(std::string(fx.szName) + ".mid");
        std::string csv = dir.File(std::string(fx.szName) + ".csv");
        testkit::WriteFile(src, fx.szSource);
        // The tools take the output differently: abc2midi behind -o, csvmidi as its second
        // argument.
        std::string make = std::string(fx.szTool) == "abc2midi" ? "abc2midi " + src + " -o " + mid
                                                                : "csvmidi " + src + " " + mid;
        ASSERT_EQ(testkit::Run(make + " >/dev/null 2>&1"), 0) << make;
        ASSERT_EQ(testkit::Run("midicsv " + mid + " " + csv), 0);
        std::vector<std::vector<PeerEvent>> peer = ReadListing(testkit::ReadFile(csv));

        std::string bytes = testkit::ReadFile(mid);
        CDavaMidiReader reader;
        ASSERT_TRUE(reader.Parse((const uint8_t*)bytes.data(), bytes.size()));
        ASSERT_EQ(reader.m_lstTrack.size(), peer.size());
        ASSERT_GT(peer.size(), 1u);
        size_t nChannelEvents = 0;
        for (size_t t = 0; t < peer.size(); t++) {
            const auto& ours = reader.m_lstTrack[t].m_lstEvent;
            ASSERT_EQ(ours.size(), peer[t].size()) << "track " << t;
            for (size_t e = 0; e < ours.size(); e++) {
                const PeerEvent& p = peer[t][e];
                EXPECT_EQ(ours[e].m_nAbsolute, p.nTime) << "track " << t << " event " << e;
                EXPECT_EQ(ours[e].m_nKind, p.nKind) << "track " << t << " event " << e;
                // For other events the data stays out of the comparison, because ReadListing
                // leaves their remaining fields unread.
                if (p.nChannel >= 0) {
                    nChannelEvents++;
                    EXPECT_EQ(ours[e].m_nChannel, p.nChannel) << "track " << t << " event " << e;
                    EXPECT_EQ(std::vector<int>(ours[e].m_lstData.begin(), ours[e].m_lstData.end()), p.lstData)
                        << "track " << t << " event " << e;
                }
            }
            EXPECT_EQ(ours.back().m_strType, "End of Track");
        }
        EXPECT_GT(nChannelEvents, 8u);

        std::vector<PeerNote> notes = PairNotes(peer);
        ASSERT_EQ(reader.m_lstNote.size(), notes.size());
        ASSERT_GT(notes.size(), 3u);
        // Comparing by index requires the same order on both sides: track after track, and within
        // a track by the end of the note, not its start.
        for (size_t i = 0; i < notes.size(); i++) {
            const CDavaMidiReader::Note& n = reader.m_lstNote[i];
            EXPECT_EQ(n.m_nKey, notes[i].nKey) << i;
            EXPECT_EQ(n.m_nChannel, notes[i].nChannel) << i;
            EXPECT_EQ(n.m_nTrack, notes[i].nTrack) << i;
            EXPECT_EQ(n.m_nStart, notes[i].nStart) << i;
            EXPECT_EQ(n.m_nLength, notes[i].nLength) << i;
        }

        // Each converts into a score whose bars follow the file's signature.
        CDornJson doc;
        int32_t nMs = CDavaMidiConvert::ConvertReader(reader, doc.GetRoot());
        ASSERT_GT(nMs, 0);
        CJsonNode* data = doc.GetRoot()->FindNode("data");
        ASSERT_NE(data, nullptr);
        ASSERT_GE(data->ChildCount(), 2);
        // Bar 1 starts at 0, so the start of bar 2 is the length of bar 1. For the 3/4 file at
        // division 96 that is 3 x 96 = 288, and its note at tick 300 makes sure that a second bar
        // exists.
        int64_t nBarLen = davascore::ReadInt64(data->Children()[1], "start");
        int nBeatBar = davascore::ReadInt(data->Children()[0], "beatBar");
        int nBeatNote = davascore::ReadInt(data->Children()[0], "beatNote");
        int64_t nUnit = reader.m_nDivision;
        EXPECT_EQ(nBarLen, nBeatNote == 8 ? nBeatBar / 3 * (nUnit / 2 * 3) : nBeatBar * nUnit);
    }
}
