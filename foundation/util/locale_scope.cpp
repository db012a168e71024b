/*
 * Installs a newly built locale with uselocale, which acts on the calling thread, so construction
 * and destruction belong on the same thread.
 */
#include "foundation/util/locale_scope.h"

#include "platform/win32/text.h"

#include <string>

namespace QVXUtl {

CLocaleScope::CLocaleScope(LPCTSTR localeName)
{
    std::string name = localeName ? Win32::ToUtf8(localeName) : std::string("C");
    m_locale = ::newlocale(LC_ALL_MASK, name.c_str(), static_cast<locale_t>(nullptr));
    if (m_locale != nullptr)
        m_previous = ::uselocale(m_locale);
}

CLocaleScope::~CLocaleScope()
{
    // When newlocale failed, nothing was installed. Otherwise the thread must leave m_locale
    // before it is freed.
    if (m_locale == nullptr)
        return;
    ::uselocale(m_previous);
    ::freelocale(m_locale);
}

} // namespace QVXUtl
