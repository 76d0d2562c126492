#include <cstdio>

#include "BVVersion.h"

int main()
{
    // The application shell is not built yet: report the version and end.
    std::printf("olvarvideo %s\n", OLVAR_VERSION_TEXT);
    return 0;
}
