// The shell's side of the score page: registers the page under
// "viewDavaView" with its pane, animation and mixer children, opens the
// main view's score requests on it and makes its display settings popup.
#pragma once

#include <cstdint>

class CViewBase;
class CViewMain;

// Once per main view creation.
void BVRegisterScorePages(CViewMain* pMain);
// "dava list" shows the score lists; "dava play <path>" opens the score on the
// score page (a path without "https://" is read from the page's score folder).
int32_t BVOpenScoreRequest(CViewMain* pMain, const char* szRequest);
// The settings popup from the view resource's "viewZellSetting" node, a child
// of the main view; null when the resource has no such node or no score page exists.
CViewBase* BVShowScoreSetting(CViewMain* pMain);
