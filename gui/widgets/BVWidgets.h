// The widgets' factory words and the popup menu's class. The shell calls this
// once at start-up (tests before they build trees); calling it again is harmless.
#pragma once

void BVRegisterWidgets();
