#pragma once
// The seeking pass-through of the audio effects filter's output: passes
// seeks upstream and remembers where the last one started, so that the
// filter can keep absolute times.

#include "platform/dshow/seeking.h"

#include <atomic>

class CGenericPosPassThru : public CPosPassThru {
public:
    CGenericPosPassThru(LPCWSTR name, LPUNKNOWN outer, HRESULT* hr, IPin* input);

    STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;

    // 0 until the first seek.
    REFERENCE_TIME LastSeekStart() const { return m_lastSeekStart.load(); }

private:
    std::atomic<REFERENCE_TIME> m_lastSeekStart{0};
};
