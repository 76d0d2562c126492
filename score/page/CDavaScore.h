// Members of the score document (one JSON document per score, on the tick
// grid of 480 per quarter) and the reading rules its readers share: every
// value is text, numbers read as atoi/atof would, a missing member reads as 0.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/CDornJson.h"

namespace davascore {

// Root members.
constexpr const char* kVer = "ver";
constexpr const char* kFormat = "format";
constexpr const char* kData = "data";
constexpr const char* kMidi = "midi";
constexpr const char* kFile = "file";
// format and bar members.
constexpr const char* kBpm = "bpm";
constexpr const char* kTickUnit = "tickUnit";
constexpr const char* kTickSize = "tickSize";
constexpr const char* kBarCount = "barCount";
constexpr const char* kBeatBar = "beatBar";
constexpr const char* kBeatNote = "beatNote";
constexpr const char* kStart = "start";
constexpr const char* kNotes = "notes";
// Note members.
constexpr const char* kTextKey = "textKey";
constexpr const char* kTickPos = "tickPos";
constexpr const char* kTickDur = "tickDur";
constexpr const char* kHandPos = "handPos";
constexpr const char* kTextMsg = "textMsg";
// Bars are "bar_1", "bar_2", ... in document order.
constexpr const char* kBarPrefix = "bar_";

// Key name of MIDI key k: the name of k mod 12 and the octave k / 12 - 1.
std::string KeyName(int32_t nKey);
std::string BarName(int32_t nBar);

// atoi of the member's text; 0 when absent.
int32_t ReadInt(const CJsonNode* pNode, const char* szName);
// 64-bit form for tick positions (files with long gaps pass 2^31).
int64_t ReadInt64(const CJsonNode* pNode, const char* szName);
// atof of the member's text; 0 when absent.
double ReadDouble(const CJsonNode* pNode, const char* szName);
// The bar's bpm, else the root format's bpm.
double BarBpm(const CJsonNode* pBar, const CJsonNode* pRoot);

}  // namespace davascore
