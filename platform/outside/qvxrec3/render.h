#pragma once
// Makes the final files from the temporary ones: the AVI of the screen's
// chunks with the microphone encoded and interleaved about every second, and
// the system-sound WAV. Each output is written as "<name>.part", synced and
// renamed, so either the inputs or a complete output exist.
#include "platform/win32/types.h"
#include <filesystem>
#include <functional>

namespace Qvxrec3 {

// percent done, 0..100, rising.
using RenderProgress = std::function<void(int percent)>;

// 0, or 10 (no usable frame), 24 (disk full) or 9 (any other failure).
DWORD RenderAvi(const std::filesystem::path& screen, const std::filesystem::path& microphone,
                const std::filesystem::path& output, const RenderProgress& progress);
// 0, or 28 (no readable sound), 24 or 26 (the output cannot be written).
DWORD RenderSystemAudio(const std::filesystem::path& raw, const std::filesystem::path& output);

// Turns rising percents into increments (k + 0.5) / 100 whose k add up to 100.
class ProgressSplitter {
public:
    explicit ProgressSplitter(std::function<void(double)> report) : m_report(std::move(report)) {}
    void To(int percent);
private:
    std::function<void(double)> m_report;
    int m_sent = 0;
};

} // namespace Qvxrec3
