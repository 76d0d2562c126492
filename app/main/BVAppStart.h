// What main does before the window: the shipped resources beside the
// executable, the application folder, the font copied into it.
#pragma once

#include <string>

// The folder "resources/" beside the running executable, ending in '/'.
std::string BVResourceFolder();
// 0 when the start may go on; otherwise the program ends (with exit code 0)
// after the log line that says why.
int BVPrepareStart(const std::string& strResources, const std::string& strAppFolder);
