#pragma once
// The production XML the timeline previews a recording from: one line of
// empty-element tags without a root, the paths pasted unescaped.

#include <string>

class CPresentation;

// Per existing screen file: its video (with its existing TOC), its camera
// with the picture-in-picture box, its sound; then the output properties.
// Empty when no screen file exists. A file whose path holds '"', '<' or '>'
// is left out as if missing.
std::string BuildProductionXml(const CPresentation& presentation);
