// Text helpers shared by the DLNA renderer and controller.
#pragma once

#include <string>

// Default HTTP port of the renderer.
constexpr int kDlnaPort = 47575;
constexpr const char* kAVTransportType = "urn:schemas-upnp-org:service:AVTransport:1";

// The five XML entities: " & ' < >.
std::string DlnaXmlEscape(const std::string& strText);
// The five entities back to characters; any other '&' stays.
std::string DlnaXmlUnescape(const std::string& strText);
// True for the schemes a remote control point may hand us: http(s), rtsp, rtmp.
bool DlnaIsPlayableLink(const std::string& strLink);
// The link without a user-info password, query string or fragment, for answers to peers.
std::string DlnaPublicLink(const std::string& strLink);
// The host of an absolute URL ("http://user@host:port/path" -> "host"); empty when none.
std::string DlnaUrlHost(const std::string& strUrl);
