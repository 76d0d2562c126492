// Local paths built from what a remote peer sends: request paths below a
// served root, upload file names, names of downloaded files.
#pragma once

#include <string>

// The local path of an already decoded request path below root, or "" when
// it is refused: NUL bytes, a segment that begins with '.' (so also "." and
// "..") or '$', a path that does not exist, or one whose real location
// (symbolic links followed) is not the root or inside it.
std::string ResolveUnderRoot(const std::string& root, const std::string& urlPath);

// A plain file name from a peer's name: the text after the last '/' or '\',
// control characters replaced by '_', a leading '.' replaced by '_'; when
// nothing usable remains, the fallback.
std::string MakeSafeFileName(const std::string& name, const std::string& fallback);
