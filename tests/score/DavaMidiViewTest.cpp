// The MIDI reader as the score module's view: the same reading and dump, never shown.
#include <gtest/gtest.h>

#include "gui/core/CViewInst.h"
#include "score/midi/CViewDavaMidi.h"
#include "tests/score/SmfWriter.h"

TEST(DavaMidiView, ReadsAsTheReaderAndIsNeverShown)
{
    smf::Track t0, t1;
    t0.Tempo(0, 400000).On(0, 0, 60, 100).Off(480, 0, 60).End();
    t1.On(240, 9, 38, 90).Off(240, 9, 38).End();
    std::vector<uint8_t> bytes = smf::File(480, {t0, t1});

    CDavaMidiReader reader;
    ASSERT_TRUE(reader.Parse(bytes.data(), bytes.size()));
    CViewInst inst;
    CViewDavaMidi midi(&inst);
    ASSERT_TRUE(midi.Parse(bytes.data(), bytes.size()));
    EXPECT_EQ(midi.ToJson(), reader.ToJson());
    EXPECT_DOUBLE_EQ(midi.GetDuration(), reader.GetDuration());
    EXPECT_EQ(midi.m_lstNote.size(), 2u);
    EXPECT_STREQ(CViewDavaMidi::EventTypeName(0x90), "Note On");
    EXPECT_EQ(CViewDavaMidi::ControllerName(7), "Volume");

    // Its own byte source: reads past the end throw, and Parse answers false for them.
    CViewDavaMidi::MemoryInputStream in(bytes.data(), 4);
    uint8_t buf[8];
    EXPECT_THROW(in.Read(buf, 8), std::runtime_error);
    EXPECT_FALSE(midi.Parse(bytes.data(), bytes.size() - 3));
}
