// The program's pages: the login, home and score wiring add what each main
// view's creation registers and binds. Before the first main view is made;
// again is harmless.
#pragma once

void BVAddShellPages();
