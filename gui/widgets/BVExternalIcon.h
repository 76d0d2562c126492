// External SVG icons of buttons and check boxes: an icon name that is a path
// or an http(s) address is fetched and its document registered in the icon
// library under that name, so image drawing finds it like a built-in one.
#pragma once

#include <cstddef>
#include <string>

class CViewDraw;
class CViewInst;

// A name beginning with '.' or '/', with ':' second, or beginning with "http".
bool BVIsExternalIcon(const std::string& strName);
// Fetches the icon (blocking) and adds it to pDraw's library; false when
// nothing was registered (refused name, failed fetch, no id attribute).
// szTag names the caller in the log.
bool BVLoadExternalIcon(CViewInst* pInst, CViewDraw* pDraw, const std::string& strName, const char* szTag);

// External icons larger than this are not icons.
constexpr size_t kMaxExternalIconBytes = 1024 * 1024;
