#pragma once
// The table of contents' timing: two rings of the last N compressed frames,
// oldest first (A the capture's change measure of each frame, B the media
// length in ms when it arrived), and the rule that places an entry at the
// frame where the screen changed most. The owner holds its lock around every
// call.

#include "recording/engine/toc_entry.h"

#include <vector>

// Whole frames per second of num / (den x unit), truncated; 0 when unknown.
DWORD WholeFramesPerSecond(DWORD num, DWORD den, DWORD unit);
// One frame's interval in whole ms at that rate (a rate of 0 or 1 counts as 1).
DWORD FrameIntervalMs(DWORD framesPerSecond);

class TocRings {
public:
    // N: the frame rate, at least 4. False when the rings cannot be allocated.
    bool Resize(DWORD framesPerSecond);
    std::size_t Size() const { return m_measure.size(); }
    void Clear();
    // One compressed frame: both rings move by one.
    void Push(DWORD measure, DWORD mediaLength);

    // The entry's time in ms. mediaLength is the capture's now, limit the
    // newest media length a jump may come from (0: any), previous the last
    // entry's time (0: none), written the entries written to this file.
    DWORD EntryTime(const PendingTocEntry& entry, DWORD written, DWORD previous, DWORD mediaLength, DWORD frameMs,
                    DWORD limit) const;
    // The frames up to t are used up: their measure becomes 0.
    void UseUpTo(DWORD t);

    // For tests: the rings as they are.
    const std::vector<DWORD>& Measures() const { return m_measure; }
    const std::vector<DWORD>& Lengths() const { return m_length; }

private:
    std::vector<DWORD> m_measure; // A
    std::vector<DWORD> m_length;  // B
};
