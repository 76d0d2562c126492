// The shell's side of the score page: registers the page under
// "viewDavaView" with its pane, animation and mixer children and its display
// settings popup under "viewZellSetting", and opens the main view's score
// requests on it.
#pragma once

#include <cstdint>

class CViewMain;

// Once per main view creation.
void BVRegisterScorePages(CViewMain* pMain);
// "dava list" shows the score lists; "dava play <path>" opens the score on the
// score page (a path without "https://" is read from the page's score folder).
int32_t BVOpenScoreRequest(CViewMain* pMain, const char* szRequest);
