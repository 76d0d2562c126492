/*
 * In sanitizer builds, reopens each loaded library whose name contains _dri.so with RTLD_NODELETE,
 * which keeps it mapped; RTLD_NOLOAD prevents loading anything new.
 */
#include "platform/BVGlDriver.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <dlfcn.h>
#include <link.h>

#include <cstring>

void BVKeepGlDriverLoaded()
{
    dl_iterate_phdr(
        [](dl_phdr_info* pInfo, size_t, void*) {
            if (pInfo->dlpi_name != nullptr && std::strstr(pInfo->dlpi_name, "_dri.so") != nullptr)
                dlopen(pInfo->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}
#else
void BVKeepGlDriverLoaded() {}
#endif
