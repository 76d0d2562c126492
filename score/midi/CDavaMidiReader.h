// Standard MIDI File reader: tracks, events and paired notes of a file held
// in memory, the file's length, and a JSON dump of what was read. Pure logic:
// the score module's MIDI view is this reader on a view base.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

class CDavaMidiReader
{
public:
    // Data bytes of an event: up to kInline inside the record (every channel
    // message, tempo and signature), longer ones on the heap. A file holds
    // millions of events; a vector each was an allocation each.
    class EventData
    {
    public:
        static constexpr size_t kInline = 8;
        EventData() = default;
        EventData(const EventData& other) { *this = other; }
        EventData(EventData&& other) noexcept { *this = std::move(other); }
        EventData& operator=(const EventData& other);
        EventData& operator=(EventData&& other) noexcept;
        ~EventData() { Free(); }

        // New bytes are zero.
        void resize(size_t nSize);
        size_t size() const { return m_nSize; }
        bool empty() const { return m_nSize == 0; }
        const uint8_t* data() const { return m_nSize > kInline ? m_pHeap : m_aInline; }
        uint8_t* data() { return m_nSize > kInline ? m_pHeap : m_aInline; }
        const uint8_t* begin() const { return data(); }
        const uint8_t* end() const { return data() + m_nSize; }
        uint8_t operator[](size_t i) const { return data()[i]; }
        bool operator==(const std::vector<uint8_t>& v) const
        {
            return v.size() == m_nSize && std::equal(v.begin(), v.end(), begin());
        }

    private:
        void Free();
        uint32_t m_nSize = 0;
        union {
            uint8_t m_aInline[kInline] = {};
            uint8_t* m_pHeap;
        };
    };

    struct Event
    {
        uint32_t m_nDelta = 0;
        uint32_t m_nAbsolute = 0;
        uint8_t m_nKind = 0;     // status & 0xF0: 0x80-0xE0 channel messages, 0xF0 system
        uint8_t m_nChannel = 0;  // status & 0x0F
        bool m_bText = false;    // a meta text event: its data bytes are its text
        EventData m_lstData;
        std::string_view m_strType;  // meta and system names (static texts); empty for channel messages
        // Meta text events only.
        std::string_view Text() const
        {
            return m_bText ? std::string_view((const char*)m_lstData.data(), m_lstData.size()) : std::string_view();
        }
    };

    struct Track
    {
        uint32_t m_nLength = 0;  // declared chunk length
        std::string m_strName;
        std::vector<Event> m_lstEvent;
        uint8_t m_nProgram = 0;
        uint8_t m_nBank = 0;     // last value of controller 0
        std::map<uint8_t, uint8_t> m_mapController;
        // Of every event read, kept or not.
        uint32_t m_nRead = 0;
        uint32_t m_nLastTick = 0;
    };

    struct Note
    {
        uint8_t m_nKey = 0;
        uint8_t m_nVelocity = 0;  // of the event that ended the note
        uint32_t m_nStart = 0;
        uint32_t m_nLength = 0;
        uint8_t m_nChannel = 0;
        uint8_t m_nTrack = 0;
    };

    // Byte source of the reader. Reads past the end throw std::runtime_error.
    class InputStream
    {
    public:
        virtual ~InputStream() = default;
        virtual uint8_t ReadByte() = 0;
        virtual void Read(uint8_t* pDst, size_t nCount) = 0;
        virtual size_t Tell() const = 0;
        virtual void Seek(size_t nPos) = 0;
        virtual bool AtEnd() const = 0;
        virtual size_t Size() const = 0;
    };

    class MemoryInputStream : public InputStream
    {
    public:
        MemoryInputStream(const uint8_t* pData, size_t nSize) : m_pData(pData), m_nSize(nSize) {}
        uint8_t ReadByte() override;
        void Read(uint8_t* pDst, size_t nCount) override;
        size_t Tell() const override { return m_nPos; }
        void Seek(size_t nPos) override;
        bool AtEnd() const override { return m_nPos >= m_nSize; }
        size_t Size() const override { return m_nSize; }

    private:
        const uint8_t* m_pData;
        size_t m_nSize;
        size_t m_nPos = 0;
    };

    CDavaMidiReader() = default;
    virtual ~CDavaMidiReader() = default;

    // Which events the tracks keep. The conversion reads only tempo and time
    // signatures; a file holds millions of the others.
    enum class Keep { All, Timing };

    // False for anything that is not a whole Standard MIDI File.
    bool Parse(const uint8_t* pData, size_t nSize, Keep keep = Keep::All);
    double GetDuration() const { return m_dLength; }
    // The dump as two-space indented text; false when the file cannot be
    // opened or the write fails.
    bool WriteJson(const char* szPath) const;
    nlohmann::json ToJson() const;

    // Microseconds per quarter of a "Set Tempo" event; 0 when it is shorter than 3 bytes.
    static uint32_t TempoOf(const Event& ev);
    static const char* EventTypeName(uint8_t nKind);
    static std::string ControllerName(uint8_t nNumber);

    uint16_t m_nFormat = 0;
    uint16_t m_nTrackCount = 0;
    uint16_t m_nDivision = 480;      // ticks per quarter note
    uint8_t m_bSmpte = 0;
    uint8_t m_nSmpteFps = 0;         // the negated first division byte
    uint8_t m_nTicksPerFrame = 0;
    std::vector<Track> m_lstTrack;
    std::vector<Note> m_lstNote;     // in the order the notes end, track after track
    double m_dTempoBpm = 120.0;
    uint32_t m_nTempoUs = 500000;    // microseconds per quarter note
    double m_dLength = 0.0;          // seconds

protected:
    bool ReadFile(InputStream& in);
    void ReadTrack(InputStream& in, uint32_t nLength, uint8_t nTrack);
    void ReadEvent(InputStream& in, Event& ev, uint8_t& nRunning);
    void ReadMetaEvent(InputStream& in, Event& ev);
    void ReadSysExEvent(InputStream& in, Event& ev);
    void PairNote(const Event& ev, uint8_t nTrack);
    void Append(Track& track, Event&& ev) const;
    // Reads a length and that many bytes, refusing lengths beyond the data.
    static void ReadPayload(InputStream& in, EventData& lstOut);

    Keep m_keep = Keep::All;
    static constexpr int64_t kClosed = -1;
    // Start tick of the open note of each (channel, key), or kClosed; one
    // table for the whole file.
    int64_t m_aOpen[16][128] = {};
};
