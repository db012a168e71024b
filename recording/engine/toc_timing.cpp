/*
 * Places table-of-contents entries in time from the last frames' change measures. The two vectors
 * have the same size, and one index stands for one frame in both. Push drops the oldest frame,
 * EntryTime searches for the largest rise, and UseUpTo zeroes the measures already spent so that
 * the rises among them are not found again. Until Resize succeeds the rings are empty and Push
 * does nothing.
 */
#include "recording/engine/toc_timing.h"

#include <algorithm>
#include <cstdint>
#include <new>

namespace {

// Below this jump of the change measure no visible change was found.
constexpr std::int32_t kVisibleJump = 50;

} // namespace

DWORD WholeFramesPerSecond(DWORD num, DWORD den, DWORD unit)
{
    // The product is formed in 64 bits so that two large DWORDs cannot overflow it. 30000 / (1001
    // x 1) gives 29.
    const unsigned long long divisor = static_cast<unsigned long long>(den) * unit;
    return divisor == 0 ? 0 : static_cast<DWORD>(num / divisor);
}

DWORD FrameIntervalMs(DWORD framesPerSecond) { return 1000 / std::max<DWORD>(framesPerSecond, 1); }

bool TocRings::Resize(DWORD framesPerSecond)
{
    const std::size_t size = std::max<DWORD>(framesPerSecond, 4);
    try {
        m_measure.assign(size, 0);
        m_length.assign(size, 0);
    } catch (const std::bad_alloc&) {
        // The first vector may already have its new size when the second fails; clearing both
        // keeps them equal.
        m_measure.clear();
        m_length.clear();
        return false;
    }
    return true;
}

void TocRings::Clear()
{
    std::fill(m_measure.begin(), m_measure.end(), 0);
    std::fill(m_length.begin(), m_length.end(), 0);
}

void TocRings::Push(DWORD measure, DWORD mediaLength)
{
    // Moving from begin() + 1 and writing to back() both need at least one element.
    if (m_measure.empty())
        return;
    std::move(m_measure.begin() + 1, m_measure.end(), m_measure.begin());
    std::move(m_length.begin() + 1, m_length.end(), m_length.begin());
    m_measure.back() = measure;
    m_length.back() = mediaLength;
}

DWORD TocRings::EntryTime(const PendingTocEntry& entry, DWORD written, DWORD previous, DWORD mediaLength,
                          DWORD frameMs, DWORD limit) const
{
    DWORD t = 0;
    if (entry.transition) {
        t = entry.mediaLength + frameMs;
    } else if (written == 0) {
        t = entry.mediaLength;
    } else {
        // The frame after the largest jump of the measure; the first of equal jumps wins.
        std::int32_t best = 0;
        t = mediaLength;
        for (std::size_t i = 0; i + 1 < m_measure.size(); ++i) {
            // The limit is held against the frame before the jump, so the chosen time itself may
            // lie one frame past it.
            if (limit != 0 && m_length[i] > limit)
                continue;
            // The unsigned difference is read as signed: a fall from 1000 to 0 becomes -1000 and
            // not a huge rise.
            const auto jump = static_cast<std::int32_t>(m_measure[i + 1] - m_measure[i]);
            if (jump > best) {
                best = jump;
                t = m_length[i + 1];
            }
        }
        // With no rise at all t is still the current media length; with a small one it is the
        // frame after it. Either way one interval is added.
        if (best < kVisibleJump)
            t += frameMs;
    }
    // Entries stay at least one frame interval apart.
    if (previous != 0 && previous + frameMs > t)
        t = previous + frameMs;
    return t;
}

void TocRings::UseUpTo(DWORD t)
{
    // Stopping at the first later frame relies on the lengths rising from oldest to newest.
    for (std::size_t i = 0; i < m_measure.size() && m_length[i] <= t; ++i)
        m_measure[i] = 0;
}
