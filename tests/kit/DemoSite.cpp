/*
 * Builds the site in two steps, the copy and then the script that works inside it.
 */
#include "tests/kit/DemoSite.h"

#include "tests/kit/TestKit.h"

#include <filesystem>

namespace testkit {

std::string MakeDemoSite(const std::string& strDir)
{
    std::error_code ec;
    // No overwrite option is given, so a file already in strDir fails the copy.
    std::filesystem::copy(SourceDir() + "/resources/site", strDir, std::filesystem::copy_options::recursive, ec);
    if (ec)
        return std::string();
    const std::string cmd = "'" + SourceDir() + "/tools/olvar-site/demo/covers.sh' '" + strDir + "' >&2";
    return Run(cmd) == 0 ? strDir : std::string();
}

}  // namespace testkit
