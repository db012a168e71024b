/*
 * Notes where a seek starts before passing it upstream unchanged, so LastSeekStart already holds
 * the new start while the upstream filter acts on it.
 */
#include "timeline/filters/generic_pos_pass_thru.h"

#include "timeline/filters/time_arithmetic.h"

CGenericPosPassThru::CGenericPosPassThru(LPCWSTR name, LPUNKNOWN outer, HRESULT* hr, IPin* input)
    : CPosPassThru(name, outer, hr, input)
{
}

STDMETHODIMP CGenericPosPassThru::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                               DWORD stopFlags)
{
    // Relative steps add to the last noted start: 2 s noted and a step of 1 s give 3 s.
    const DWORD positioning = currentFlags & AM_SEEKING_PositioningBitsMask;
    if (current && positioning == AM_SEEKING_AbsolutePositioning)
        m_lastSeekStart = *current;
    else if (current && positioning == AM_SEEKING_RelativePositioning)
        m_lastSeekStart = TimelineFilters::AddTimes(m_lastSeekStart.load(), *current);
    return CPosPassThru::SetPositions(current, currentFlags, stop, stopFlags);
}
