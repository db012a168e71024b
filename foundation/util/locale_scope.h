#pragma once
// Switches the C run time's locale of the calling thread for a scope.

#include "platform/win32/types.h"

#include <locale.h>

namespace QVXUtl {

// Sets the locale (all categories) of the calling thread only, so that other
// threads keep theirs; the destructor puts the thread's previous locale back.
// An unknown locale name leaves the thread's locale as it was.
class CLocaleScope {
public:
    explicit CLocaleScope(LPCTSTR localeName);
    ~CLocaleScope();
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t m_previous = nullptr;
    locale_t m_locale = nullptr;
};

} // namespace QVXUtl
