// The shell's side of the home, book, lessons and account pages: registers them and
// answers their book-state host from the main view.
#pragma once

class CViewMain;

void BVRegisterHomePages(CViewMain* pMain);
void BVUnregisterHomePages(CViewMain* pMain);
