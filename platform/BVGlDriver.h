// The system GL driver's lifetime in the process.
#pragma once

// Under a sanitizer, pins the loaded GL driver (Mesa's *_dri.so) so that
// glfwTerminate cannot unload it: the driver keeps a few blocks until the
// process ends, and once unloaded its frames cannot be named, so the
// sanitizer's suppression for it no longer matches. Does nothing otherwise.
// Call before glfwTerminate, while the driver is loaded.
void BVKeepGlDriverLoaded();
