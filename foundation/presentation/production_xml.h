#pragma once
// The production XML the timeline previews a recording from: one line of
// empty-element tags without a root. A path keeps its text; only what the
// timeline's scanner cannot carry in a quoted value is written as an entity.

#include "platform/win32/cstring.h"

#include <string>

class CPresentation;

// Per existing screen file: its video (with its existing TOC), its camera
// with the picture-in-picture box, its sound; then the output properties.
// Empty when no screen file exists. '"', '<' and '>' in a path become
// "&quot;", "&lt;" and "&gt;"; an '&' stays, unless it starts one of these
// or "&amp;", when it becomes "&amp;".
std::string BuildProductionXml(const CPresentation& presentation);

// A path value read back from that text: the four entities above replaced
// by their characters in one pass; any other '&' stays.
CString UnescapeProductionXmlValue(const CString& value);
