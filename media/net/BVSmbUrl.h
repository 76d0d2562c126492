// The smb:// URL form: smb://[user[:password]@]host[:port]/share[/path].
#pragma once

#include <string>
#include <vector>

// Six texts in this order: user, password, host, port, share, path (each may
// be empty); an empty list when the text has no "://".
std::vector<std::string> SplitUrl(const char* pText);

// User name for SMB connections made without one.
#define BV_SMB_DEFAULT_USER "brenvideo"
