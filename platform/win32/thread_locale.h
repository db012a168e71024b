#pragma once
// The calling thread's locale: a per-thread LCID, 0x0409 on every new thread.
// Nothing in this platform formats by it; it is kept so that code switching
// it for a duration can restore what the caller had.

#include "platform/win32/locale_info.h"

LCID GetThreadLocale();
// Any non-zero id is kept as given; 0 fails with ERROR_INVALID_PARAMETER.
BOOL SetThreadLocale(LCID locale);

namespace Win32 {

// Sets the thread's locale for its lifetime and gives the previous one back.
class ScopedThreadLocale {
public:
    explicit ScopedThreadLocale(LCID locale) : m_previous(GetThreadLocale()) { SetThreadLocale(locale); }
    ~ScopedThreadLocale() { SetThreadLocale(m_previous); }
    ScopedThreadLocale(const ScopedThreadLocale&) = delete;
    ScopedThreadLocale& operator=(const ScopedThreadLocale&) = delete;

private:
    const LCID m_previous;
};

} // namespace Win32
