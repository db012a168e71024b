#pragma once
// Reply documents: UTF-8, escaped, root rsp with stat "ok" or "fail".

#include <string>
#include <string_view>

namespace Vorlane::OvantaServer {

std::string EscapeXml(std::string_view text);

// <name>escaped text</name>
std::string Element(std::string_view name, std::string_view text);

// A whole document around inner (already XML).
std::string OkDocument(std::string_view inner);
std::string FailDocument(int code, std::string_view message);
// stat "fail" without an err element.
std::string FailWithoutErrDocument();

} // namespace Vorlane::OvantaServer
