// The basic widgets' factory words: text and button. The shell calls this
// once at start-up (tests before they build trees); calling it again is harmless.
#pragma once

void BVRegisterWidgets();
