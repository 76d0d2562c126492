// The score module's MIDI reader as a view of the module: a view base that is
// never shown, carrying the reader's tracks, events, notes and dump. The
// reading itself is CDavaMidiReader's, which needs no view: the conversion
// (which may run without a view instance), the fuzz target and the benchmarks
// use it directly.
#pragma once

#include "catalogue/CViewDavaBase.h"
#include "score/midi/CDavaMidiReader.h"

class CViewDavaMidi : public CViewDavaBase, public CDavaMidiReader
{
public:
    explicit CViewDavaMidi(CViewInst* pInst);
    ~CViewDavaMidi() override;

    using CDavaMidiReader::InputStream;
    using CDavaMidiReader::MemoryInputStream;
    using CDavaMidiReader::Parse;
    using CDavaMidiReader::GetDuration;
    using CDavaMidiReader::ToJson;
    using CDavaMidiReader::WriteJson;
    using CDavaMidiReader::EventTypeName;
    using CDavaMidiReader::ControllerName;
};
