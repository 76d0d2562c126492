// The local site's demo content as the run command serves it.
#pragma once

#include <string>

namespace testkit {

// Fills strDir with a copy of resources/site plus the cover pictures that
// tools/olvar-site/demo/covers.sh makes (the demo rows name them). Answers
// strDir, or empty when the copy or the pictures failed.
std::string MakeDemoSite(const std::string& strDir);

}  // namespace testkit
