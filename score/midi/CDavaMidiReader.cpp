/*
 * Turns the bytes of a Standard MIDI File into tracks of timed events and a list of paired notes,
 * and can write the result as a JSON dump. Parse wraps the bytes in a stream and calls ReadFile,
 * which checks the header and runs ReadTrack for each track; that decodes events through
 * ReadEvent, pairs notes through PairNote and stores events through Append. Helpers report bad or
 * short data by throwing, and Parse turns that into false. Tracks share the tempo, the table of
 * open keys and the note list, so the order of reading matters. ToJson and WriteJson report what
 * the last Parse left behind.
 */
#include "score/midi/CDavaMidiReader.h"

#include "score/page/CDavaScore.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <stdexcept>

namespace {

// Events shown per track in the dump.
constexpr size_t kEventSample = 10;

// Bytes are combined by hand, so the result does not depend on the machine's byte order: 00 00 00
// 06 gives 6. The casts come before the shifts because a first byte of 0x80 or more would not fit
// a signed int when shifted by 24.
uint32_t ReadBe32(CDavaMidiReader::InputStream& in)
{
    uint8_t b[4];
    in.Read(b, 4);
    return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
}

uint16_t ReadBe16(CDavaMidiReader::InputStream& in)
{
    uint8_t b[2];
    in.Read(b, 2);
    return (uint16_t)(b[0] << 8 | b[1]);
}

// 7 bits per byte, most significant first; stops early at the end of the data.
uint32_t ReadVarLen(CDavaMidiReader::InputStream& in)
{
    // Worked example: 81 48 gives 1, then 1 << 7 | 0x48 = 200; the clear top bit of 48 ends the
    // number.
    uint32_t nValue = 0;
    while (!in.AtEnd()) {
        uint8_t b = in.ReadByte();
        nValue = nValue << 7 | (b & 0x7F);
        if ((b & 0x80) == 0)
            break;
    }
    return nValue;
}

// These strings are also matched by value: ReadTrack looks for "Set Tempo", "Track Name" and "End
// of Track", Append and the score conversion for "Set Tempo" and "Time Signature". Changing one of
// them here changes what is parsed and kept, not just the dump.
const char* MetaTypeName(uint8_t nType)
{
    switch (nType) {
    case 0x00: return "Sequence Number";
    case 0x01: return "Text Event";
    case 0x02: return "Copyright Notice";
    case 0x03: return "Track Name";
    case 0x04: return "Instrument Name";
    case 0x05: return "Lyric";
    case 0x06: return "Marker";
    case 0x07: return "Cue Point";
    case 0x08: return "Program Name";
    case 0x09: return "Device Name";
    case 0x20: return "MIDI Channel Prefix";
    case 0x21: return "MIDI Port";
    case 0x2F: return "End of Track";
    case 0x51: return "Set Tempo";
    case 0x54: return "SMPTE Offset";
    case 0x58: return "Time Signature";
    case 0x59: return "Key Signature";
    case 0x7F: return "Sequencer Specific";
    default: return "Unknown Meta";
    }
}

}  // namespace

CDavaMidiReader::EventData& CDavaMidiReader::EventData::operator=(const EventData& other)
{
    if (this != &other) {
        // Brings the storage to the right length first, so the copy below fits whether the bytes
        // lie inline or on the heap.
        resize(other.m_nSize);
        if (m_nSize > 0)
            memcpy(data(), other.data(), m_nSize);
    }
    return *this;
}

CDavaMidiReader::EventData& CDavaMidiReader::EventData::operator=(EventData&& other) noexcept
{
    // Without this test a self-move would free the very block it is about to take over.
    if (this != &other) {
        Free();
        m_nSize = other.m_nSize;
        if (m_nSize > kInline)
            m_pHeap = other.m_pHeap;
        else
            memcpy(m_aInline, other.m_aInline, kInline);
        // A size of 0 marks the source as holding no heap block, so its own Free will not delete
        // the one taken here.
        other.m_nSize = 0;
    }
    return *this;
}

// The size alone tells where the bytes live: above kInline they are on the heap. It must therefore
// be tested before it is reset. Afterwards the object is empty, and calling Free again does no
// harm.
void CDavaMidiReader::EventData::Free()
{
    if (m_nSize > kInline)
        delete[] m_pHeap;
    m_nSize = 0;
    memset(m_aInline, 0, kInline);
}

// Does not keep contents the way a vector does: a change of size drops the old bytes and leaves
// zeros, while an equal size returns early with the bytes untouched. Callers fill the data
// afterwards.
void CDavaMidiReader::EventData::resize(size_t nSize)
{
    if (nSize > UINT32_MAX)
        throw std::length_error("event data too long");
    if (nSize == m_nSize)
        return;
    Free();
    if (nSize > kInline)
        m_pHeap = new uint8_t[nSize]();
    // Set only after the allocation succeeded. If new throws, the size is still 0 from Free, and
    // no later Free deletes a block that was never made.
    m_nSize = (uint32_t)nSize;
}

uint8_t CDavaMidiReader::MemoryInputStream::ReadByte()
{
    if (m_nPos >= m_nSize)
        throw std::runtime_error("read past the end");
    return m_pData[m_nPos++];
}

void CDavaMidiReader::MemoryInputStream::Read(uint8_t* pDst, size_t nCount)
{
    // Compared as bytes left rather than as m_nPos + nCount, which could wrap for a huge count.
    // The subtraction cannot go below zero because reading and seeking keep m_nPos at or below
    // m_nSize.
    if (nCount > m_nSize - m_nPos)
        throw std::runtime_error("read past the end");
    if (nCount > 0)
        memcpy(pDst, m_pData + m_nPos, nCount);
    m_nPos += nCount;
}

void CDavaMidiReader::MemoryInputStream::Seek(size_t nPos)
{
    // The position just past the last byte is allowed: it is the end of the data, where the next
    // read throws.
    if (nPos > m_nSize)
        throw std::runtime_error("seek past the end");
    m_nPos = nPos;
}

// Null data gives false. Exceptions from the stream, from oversized payloads or from failed
// allocations end here as false too; tracks and notes read before the failure stay in the members,
// so use them only after true.
bool CDavaMidiReader::Parse(const uint8_t* pData, size_t nSize, Keep keep)
{
    if (pData == nullptr)
        return false;
    m_keep = keep;
    MemoryInputStream in(pData, nSize);
    try {
        return ReadFile(in);
    } catch (const std::exception&) {
        return false;
    }
}

bool CDavaMidiReader::ReadFile(InputStream& in)
{
    uint8_t aTag[4];
    in.Read(aTag, 4);
    // The length is read only if the tag matched. It must be 6, the size of the three 16-bit
    // fields that follow.
    if (memcmp(aTag, "MThd", 4) != 0 || ReadBe32(in) != 6)
        return false;
    m_nFormat = ReadBe16(in);
    m_nTrackCount = ReadBe16(in);
    uint8_t d1 = in.ReadByte();
    uint8_t d2 = in.ReadByte();
    // The top bit selects the time base. Clear: ticks per quarter note, so 01 E0 gives 480. Set:
    // the first byte is the negative frame rate, so E7 is -25 as a signed byte and gives 25 frames
    // per second, and the second byte is ticks per frame.
    if (d1 & 0x80) {
        m_bSmpte = 1;
        m_nSmpteFps = (uint8_t)(-(int)(int8_t)d1);
        m_nTicksPerFrame = d2;
    } else {
        m_nDivision = (uint16_t)(d1 << 8 | d2);
        m_bSmpte = 0;
    }

    m_lstTrack.clear();
    m_lstNote.clear();
    // Room for what the bytes can hold at most (untouched room costs no memory):
    // a note takes two events of at least three bytes.
    m_lstTrack.reserve(std::min<size_t>(m_nTrackCount, in.Size() / 8 + 1));
    m_lstNote.reserve(in.Size() / 6);
    for (auto& row : m_aOpen)
        for (int64_t& t : row)
            t = kClosed;

    for (uint32_t i = 0; i < m_nTrackCount; i++) {
        in.Read(aTag, 4);
        if (memcmp(aTag, "MTrk", 4) != 0)
            return false;
        uint32_t nLength = ReadBe32(in);
        // Track indexes above 255 wrap in the one-byte field of a note.
        ReadTrack(in, nLength, (uint8_t)i);
    }

    // The length comes from the latest last tick of the tracks, as they sound together. m_nRead
    // counts events read rather than kept, so this also works when Parse keeps only timing events.
    if (!m_lstTrack.empty() && m_lstTrack[0].m_nRead > 0) {
        uint32_t nLast = 0;
        for (const Track& t : m_lstTrack) {
            if (t.m_nRead > 0 && t.m_nLastTick > nLast)
                nLast = t.m_nLastTick;
        }
        // A division of 0 has no length (rather than an infinite one).
        if (m_bSmpte) {
            double dFps = m_nSmpteFps == 29 ? 29.97 : (double)m_nSmpteFps;
            // With 25 frames per second and 40 ticks per frame the rate is 1000 ticks per second,
            // so a last tick of 5000 gives 5 seconds.
            double dRate = m_nTicksPerFrame * dFps;
            m_dLength = dRate > 0 ? nLast / dRate : 0.0;
        } else {
            // Ticks times seconds per quarter, over ticks per quarter: last tick 960, tempo 500000
            // and division 480 give 960 * 0.5 / 480 = 1 second.
            m_dLength = m_nDivision > 0 ? nLast * (m_nTempoUs / 1000000.0) / m_nDivision : 0.0;
        }
    }
    return true;
}

// Reads events from the current position until the declared length is used up or an End of Track
// event comes. Delta times are summed into absolute ticks, and the running status starts afresh
// for each track. If the data runs out first, the next ReadEvent throws and the whole parse fails.
void CDavaMidiReader::ReadTrack(InputStream& in, uint32_t nLength, uint8_t nTrack)
{
    size_t nStart = in.Tell();
    // Summed in 64 bits, so a declared length near the 32-bit limit cannot wrap to an end before
    // the start.
    uint64_t nEnd = (uint64_t)nStart + nLength;
    Track track;
    track.m_nLength = nLength;
    // Most events take three bytes or more (room beyond that grows as it
    // must); the declared length may lie, the bytes left do not.
    if (m_keep == Keep::All)
        track.m_lstEvent.reserve((size_t)std::min<uint64_t>(nLength, in.Size() - nStart) / 3 + 1);
    uint8_t nRunning = 0;
    uint32_t nAbsolute = 0;
    while (in.Tell() < nEnd) {
        Event ev;
        ev.m_nDelta = ReadVarLen(in);
        ReadEvent(in, ev, nRunning);
        nAbsolute += ev.m_nDelta;
        ev.m_nAbsolute = nAbsolute;
        // Counted before Append decides whether the event is kept; ReadFile relies on both values
        // for the file's length.
        track.m_nRead++;
        track.m_nLastTick = nAbsolute;

        if (ev.m_nKind == 0xB0 && ev.m_lstData.size() >= 2) {
            // A later value for the same controller replaces the earlier one, so the map ends with
            // the track's final settings.
            track.m_mapController[ev.m_lstData[0]] = ev.m_lstData[1];
            if (ev.m_lstData[0] == 0)
                track.m_nBank = ev.m_lstData[1];
        } else if (ev.m_nKind == 0xC0 && !ev.m_lstData.empty()) {
            track.m_nProgram = ev.m_lstData[0];
        } else if (ev.m_nKind == 0xF0) {
            if (ev.m_strType == "Set Tempo") {
                // A tempo of 0 has no meaning and would divide by zero: ignored, as a short one.
                uint32_t nUs = TempoOf(ev);
                if (nUs > 0) {
                    m_nTempoUs = nUs;
                    // 500000 microseconds per quarter give 120; 461538 give 130.0002, rounded to
                    // 130. The unrounded m_nTempoUs is what ReadFile uses for the length.
                    m_dTempoBpm = std::round(60000000.0 / nUs);
                }
            } else if (ev.m_strType == "Track Name") {
                track.m_strName = std::string(ev.Text());
            } else if (ev.m_strType == "End of Track") {
                // Appended here because the break skips the common path below; the event has been
                // moved from and must not be used again.
                Append(track, std::move(ev));
                break;
            }
        }
        // Must come before Append, which may move the event's data away.
        PairNote(ev, nTrack);
        Append(track, std::move(ev));
    }
    m_lstTrack.push_back(std::move(track));
}

// With Keep::All everything is stored, otherwise only the two event types the score conversion
// reads. An event not stored has already had its effect on notes, tempo and controllers in
// ReadTrack.
void CDavaMidiReader::Append(Track& track, Event&& ev) const
{
    if (m_keep == Keep::All || ev.m_strType == "Set Tempo" || ev.m_strType == "Time Signature")
        track.m_lstEvent.push_back(std::move(ev));
}

// Decodes one event after its delta time. The status byte is split into kind (upper half) and
// channel (lower half), which choose how many data bytes follow. nRunning belongs to the caller
// and carries the last status from one event to the next.
void CDavaMidiReader::ReadEvent(InputStream& in, Event& ev, uint8_t& nRunning)
{
    uint8_t nStatus = in.ReadByte();
    if (nStatus & 0x80) {
        nRunning = nStatus;
    } else {
        // No status bit means the sender left the status out and this is already the first data
        // byte. It is put back so that the data read below gets it: after 90 3C 40, the bytes 3E
        // 40 are another Note On.
        in.Seek(in.Tell() - 1);
        nStatus = nRunning;
    }
    ev.m_nKind = nStatus & 0xF0;
    ev.m_nChannel = nStatus & 0x0F;
    // Program change (0xC0) and channel pressure (0xD0) carry one data byte, the other channel
    // messages two.
    if (nStatus < 0xF0) {
        // Before any status byte the running status is 0: read as one data byte.
        size_t nCount = (ev.m_nKind == 0xC0 || ev.m_nKind == 0xD0) ? 1 : 2;
        if (ev.m_nKind < 0x80)
            nCount = 1;
        ev.m_lstData.resize(nCount);
        in.Read(ev.m_lstData.data(), nCount);
        // By MIDI convention a Note On with velocity 0 is a Note Off. Changing the kind here lets
        // PairNote close the note without a special case.
        if (ev.m_nKind == 0x90 && ev.m_lstData[1] == 0)
            ev.m_nKind = 0x80;
    } else if (nStatus == 0xFF) {
        ev.m_strType = "Unknown";
        ReadMetaEvent(in, ev);
    } else {
        ReadSysExEvent(in, ev);
    }
}

void CDavaMidiReader::ReadPayload(InputStream& in, EventData& lstOut)
{
    uint32_t nLength = ReadVarLen(in);
    // Checked before the resize, so a false length of hundreds of megabytes in a small file fails
    // without allocating that much.
    if (nLength > in.Size() - in.Tell())
        throw std::runtime_error("length beyond the data");
    lstOut.resize(nLength);
    in.Read(lstOut.data(), nLength);
}

void CDavaMidiReader::ReadMetaEvent(InputStream& in, Event& ev)
{
    uint8_t nType = in.ReadByte();
    ev.m_strType = MetaTypeName(nType);
    ReadPayload(in, ev.m_lstData);
    // Marks the meta types that carry text, 1 to 9; others, such as tempo or key signature, hold
    // binary data.
    ev.m_bText = nType >= 1 && nType <= 9;
}

void CDavaMidiReader::ReadSysExEvent(InputStream& in, Event& ev)
{
    // ReadEvent kept only the two halves of the status, so it is put together again: channel 7
    // gives 0xF7, channel 0 gives 0xF0.
    uint8_t nStatus = (uint8_t)(0xF0 | ev.m_nChannel);
    ReadPayload(in, ev.m_lstData);
    if (nStatus == 0xF0)
        ev.m_strType = "System Exclusive";
    else if (nStatus == 0xF7)
        ev.m_strType = "Escape Sequence";
}

// Finds notes by remembering, for each channel and key, the tick of the last Note On; the matching
// Note Off adds the note to the list and closes the key. Notes are therefore listed in the order
// they end. A Note Off on a closed key is ignored, and a key never released yields no note.
// ReadTrack passes in every event but End of Track; kinds other than Note On and Note Off change
// nothing.
void CDavaMidiReader::PairNote(const Event& ev, uint8_t nTrack)
{
    // Keys run from 0 to 127; a larger first byte, possible in meta or system exclusive data, must
    // not be used as an index into the table.
    if (ev.m_lstData.empty() || (ev.m_lstData[0] & 0x80))
        return;
    uint8_t nKey = ev.m_lstData[0];
    int64_t& nOpen = m_aOpen[ev.m_nChannel][nKey];
    if (ev.m_nKind == 0x90 && ev.m_lstData.size() >= 2) {
        // A second Note On for a key still open moves the start to the new tick. kClosed serves as
        // the empty mark because tick 0 is a valid start.
        nOpen = ev.m_nAbsolute;
    } else if (ev.m_nKind == 0x80 && nOpen != kClosed) {
        Note note;
        note.m_nKey = nKey;
        note.m_nVelocity = ev.m_lstData.size() >= 2 ? ev.m_lstData[1] : 0;
        note.m_nStart = (uint32_t)nOpen;
        // Started at tick 480 and released at 720, the note gets a length of 240.
        note.m_nLength = ev.m_nAbsolute - note.m_nStart;
        note.m_nChannel = ev.m_nChannel;
        note.m_nTrack = nTrack;
        m_lstNote.push_back(note);
        nOpen = kClosed;
    }
}

// The tempo is a 24-bit number, highest byte first: 07 A1 20 gives 500000 microseconds per quarter
// note. Data shorter than three bytes gives 0, which callers treat as no tempo change.
uint32_t CDavaMidiReader::TempoOf(const Event& ev)
{
    const EventData& d = ev.m_lstData;
    return d.size() >= 3 ? (uint32_t)d[0] << 16 | (uint32_t)d[1] << 8 | d[2] : 0;
}

// Meta events have kind 0xF0 as well, so they get the same name as system exclusive ones; the
// dump's metaType field tells them apart.
const char* CDavaMidiReader::EventTypeName(uint8_t nKind)
{
    switch (nKind) {
    case 0x80: return "Note Off";
    case 0x90: return "Note On";
    case 0xA0: return "Polyphonic Key Pressure";
    case 0xB0: return "Control Change";
    case 0xC0: return "Program Change";
    case 0xD0: return "Channel Pressure";
    case 0xE0: return "Pitch Bend";
    case 0xF0: return "System Exclusive";
    default: return "Unknown";
    }
}

// Numbers without an entry get a generated name that holds the number, so 3 becomes "Controller 3"
// and two unnamed controllers never share a key in the dump's object.
std::string CDavaMidiReader::ControllerName(uint8_t nNumber)
{
    static const std::map<uint8_t, const char*> kNames = {
        {0, "Bank Select"},
        {1, "Modulation Wheel"},
        {2, "Breath Controller"},
        {4, "Foot Controller"},
        {5, "Portamento Time"},
        {6, "Data Entry MSB"},
        {7, "Volume"},
        {8, "Balance"},
        {10, "Pan"},
        {11, "Expression Controller"},
        {12, "Effect Control 1"},
        {13, "Effect Control 2"},
        {32, "Bank Select LSB"},
        {64, "Damper Pedal"},
        {65, "Portamento"},
        {66, "Sostenuto"},
        {67, "Soft Pedal"},
        {91, "Effects Level"},
        {92, "Tremolo Level"},
        {93, "Chorus Level"},
        {94, "Celeste Level"},
        {95, "Phaser Level"},
        {96, "Data Button Increment"},
        {97, "Data Button Decrement"},
        {98, "NRPN LSB"},
        {99, "NRPN MSB"},
        {100, "RPN LSB"},
        {101, "RPN MSB"},
        {120, "All Sound Off"},
        {121, "Reset All Controllers"},
        {122, "Local Control"},
        {123, "All Notes Off"},
        {124, "Omni Mode Off"},
        {125, "Omni Mode On"},
        {126, "Mono Mode On"},
        {127, "Poly Mode On"},
    };
    auto it = kNames.find(nNumber);
    if (it != kNames.end())
        return it->second;
    return "Controller " + std::to_string(nNumber);
}

// Builds the dump from the parsed members without changing them. Event counts cover the events
// stored, so after a parse with Keep::Timing they include only tempo and time signature events; a
// full dump needs Keep::All.
nlohmann::json CDavaMidiReader::ToJson() const
{
    using nlohmann::json;
    json root = json::object();
    root["header"] = {
        {"format", (unsigned)m_nFormat},
        {"trackCount", (unsigned)m_nTrackCount},
        {"division", (unsigned)m_nDivision},
        {"isSMPTE", m_bSmpte != 0},
        {"smpteFormat", (int)m_nSmpteFps},
        {"ticksPerFrame", (unsigned)m_nTicksPerFrame},
    };
    root["tempo"] = {{"bpm", m_dTempoBpm}, {"microsecondsPerQuarterNote", m_nTempoUs}};
    if (m_dLength > 0) {
        double dTicks = m_nDivision * m_dLength * m_dTempoBpm / 60.0;
        root["duration"] = {{"seconds", m_dLength}, {"ticks", (uint64_t)dTicks}};
    } else {
        root["duration"] = {{"seconds", 0}, {"ticks", 0}};
    }

    uint64_t nTotalEvents = 0;
    json tracks = json::array();
    for (size_t i = 0; i < m_lstTrack.size(); i++) {
        const Track& t = m_lstTrack[i];
        json controllers = json::object();
        for (const auto& c : t.m_mapController)
            controllers[ControllerName(c.first)] = (unsigned)c.second;
        json sample = json::array();
        // Stops at the track's end or at kEventSample, whichever comes first; the counts below
        // still cover all stored events.
        for (size_t e = 0; e < t.m_lstEvent.size() && e < kEventSample; e++) {
            const Event& ev = t.m_lstEvent[e];
            char szHex[8];
            snprintf(szHex, sizeof(szHex), "0x%02X", (unsigned)ev.m_nKind);
            json je = {
                {"deltaTime", ev.m_nDelta},
                {"absoluteTime", ev.m_nAbsolute},
                {"type", EventTypeName(ev.m_nKind)},
                {"typeHex", szHex},
                {"channel", (unsigned)ev.m_nChannel},
            };
            if (!ev.m_strType.empty())
                je["metaType"] = std::string(ev.m_strType);
            if (!ev.Text().empty())
                je["text"] = std::string(ev.Text());
            if (!ev.m_lstData.empty()) {
                json data = json::array();
                for (uint8_t b : ev.m_lstData)
                    data.push_back((unsigned)b);
                je["data"] = std::move(data);
            }
            sample.push_back(std::move(je));
        }
        tracks.push_back({
            {"index", (int)i},
            {"name", t.m_strName},
            {"program", (unsigned)t.m_nProgram},
            {"bank", (unsigned)t.m_nBank},
            {"eventCount", (int)t.m_lstEvent.size()},
            {"controllers", std::move(controllers)},
            {"events_sample", std::move(sample)},
            {"total_events", (uint64_t)t.m_lstEvent.size()},
        });
        nTotalEvents += t.m_lstEvent.size();
    }
    root["tracks"] = std::move(tracks);

    json notes = json::array();
    std::set<uint8_t> channels;
    // Starting at the opposite ends of the range lets the first note set both limits. Without
    // notes they would stay at 127 and 0, which is why they are written only when the list is not
    // empty.
    unsigned nMinPitch = 127, nMaxPitch = 0;
    // Unlike the events, notes are written in full, despite the name of the field they go into.
    for (const Note& n : m_lstNote) {
        notes.push_back({
            {"pitch", {{"value", (unsigned)n.m_nKey}, {"name", davascore::KeyName(n.m_nKey)}}},
            {"velocity", (unsigned)n.m_nVelocity},
            {"channel", (unsigned)n.m_nChannel},
            {"track", (unsigned)n.m_nTrack},
            {"startTime", n.m_nStart},
            {"duration", n.m_nLength},
        });
        channels.insert(n.m_nChannel);
        nMinPitch = std::min<unsigned>(nMinPitch, n.m_nKey);
        nMaxPitch = std::max<unsigned>(nMaxPitch, n.m_nKey);
    }
    root["notes_sample"] = std::move(notes);
    root["total_notes"] = (uint64_t)m_lstNote.size();
    json stats = {
        {"totalNotes", (uint64_t)m_lstNote.size()},
        {"totalEvents", nTotalEvents},
        {"channelsUsed", (uint64_t)channels.size()},
    };
    if (!m_lstNote.empty()) {
        stats["minPitch"] = nMinPitch;
        stats["maxPitch"] = nMaxPitch;
    }
    root["statistics"] = std::move(stats);
    return root;
}

// Gives false for a null or empty path, a file that cannot be opened or a failed write. An
// existing file at the path is replaced.
bool CDavaMidiReader::WriteJson(const char* szPath) const
{
    if (szPath == nullptr || szPath[0] == 0)
        return false;
    // MIDI text is often in another code page: invalid UTF-8 becomes U+FFFD,
    // so the dump stays valid JSON.
    std::string strText = ToJson().dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    std::ofstream out(szPath, std::ios::binary | std::ios::trunc);
    if (!out.is_open())
        return false;
    out << strText;
    // Pushes buffered text out before the state is read, so that a write error shows in the result
    // instead of being lost when the stream closes.
    out.flush();
    return out.good();
}
