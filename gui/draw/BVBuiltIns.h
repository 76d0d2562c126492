// The icon library and the text table built into the program (stored
// scrambled), as plain text.
#pragma once

#include <string>

std::string BVBuiltInIconLib();
std::string BVBuiltInTextTable();
