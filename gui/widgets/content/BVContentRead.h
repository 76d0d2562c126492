// Whole texts of content files: local paths through the file layer (the
// program's own files are kept scrambled), URLs through the HTTP client.
#pragma once

#include <string>

// Empty when the file or URL cannot be read.
std::string ReadContentText(const std::string& strSource);
