#pragma once
// A recording of two segments as real files under the test's root, and the
// golden files of this folder.

#include "foundation/presentation/presentation.h"

#include <filesystem>
#include <string>

namespace PresentationTesting {

// Segment 0: screen, TOC, sound, camera. Segment 1: screen, TOC, sound. And
// a thumbnail. Every file exists.
struct TwoSegmentRecording {
    TwoSegmentRecording();

    std::filesystem::path folder;
    RecordingFiles first;
    RecordingFiles second;
    std::string thumbnail;

    std::string Path(const std::string& name) const;
    // The files added and every manifest field set to a known value.
    CPresentation Build() const;
};

// The TOC file's text: the header, one entry per title, the closing tag
// unless crashed.
std::string TocText(const std::string& firstTitle, bool crashed = false);

// A golden file of testdata/ with every "@FOLDER@" replaced by folder.
std::string Golden(const std::string& name, const std::string& folder);

} // namespace PresentationTesting
