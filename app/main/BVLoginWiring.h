// The shell's side of the login page: registers the page under
// "viewDavaLogin" and answers what the page asks of the main view.
#pragma once

class CViewMain;

// Once per main view creation: the page creator and the login host.
void BVRegisterLoginPage(CViewMain* pMain);
// The main view goes: the host answers nothing any more.
void BVUnregisterLoginPage(CViewMain* pMain);
