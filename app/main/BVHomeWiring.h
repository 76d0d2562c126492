// The shell's side of the home, book, lessons and account pages: registers them and
// answers their book-state host from the main view.
#pragma once

// Adds to the page registry what each main view's creation registers and binds.
void BVRegisterHomePages();
