// What the login window needs of the shell above it: the account name of the
// status file, the usage reporter's device text and an immediate save of the
// status file. The shell registers its implementation at start.
#pragma once

#include <cstdint>
#include <string>

class IBVLoginHost
{
public:
    virtual ~IBVLoginHost() = default;
    virtual std::string AccountName() = 0;
    virtual std::string DeviceOs() = 0;
    virtual int32_t SaveStatusNow() = 0;
};

// Null clears it; the object must outlive its registration.
void BVSetLoginHost(IBVLoginHost* pHost);
IBVLoginHost* BVGetLoginHost();
