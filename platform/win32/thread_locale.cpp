/*
 * Keeps the locale id in thread-local storage, so a change on one thread leaves the others
 * untouched.
 */
#include "platform/win32/thread_locale.h"

#include "platform/win32/errors.h"

namespace {
thread_local LCID t_locale = 0x0409;
}

LCID GetThreadLocale() { return t_locale; }

BOOL SetThreadLocale(LCID locale)
{
    if (locale == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    t_locale = locale;
    return TRUE;
}
