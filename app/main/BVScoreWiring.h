// The shell's side of the score page: registers the page under
// "viewDavaView" with its pane, animation and mixer children and its display
// settings popup under "viewZellSetting", and the handler that opens the main
// view's score requests on it.
#pragma once

// Adds to the page registry what each main view's creation registers and binds.
void BVRegisterScorePages();
