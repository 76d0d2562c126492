// The shell's side of the login page: registers the page under
// "viewDavaLogin" and answers what the page asks of the main view.
#pragma once

// Adds to the page registry what each main view's creation registers and binds.
void BVRegisterLoginPage();
