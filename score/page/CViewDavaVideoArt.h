// The animation panel's built-in pictures by name ("davaStage.svg",
// "hand0l.svg", "faceB1.svg", ...): SVG text, empty for an unknown name.
#pragma once

#include <string>

std::string DavaVideoArt(const char* szName);
