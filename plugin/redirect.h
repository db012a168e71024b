#pragma once
// Addresses of the maker's redirect service and opening them in the browser,
// and the scoped C locale of number formatting.

#include "plugin/url_info.h"

#include "foundation/util/locale_scope.h"

#include "platform/win32/cstring.h"
#include "platform/win32/types.h"

// 0 development, 1 staging, anything else production (in use).
inline constexpr int kRedirectEnvironment = 2;

// The endpoint of an environment; RedirectBase() that of the one in use.
CString RedirectBase(int environment);
CString RedirectBase();

// "<base>?target=<target>[&targetparam=<param>]" then the product, language
// and version of info (or "&lang=enu" without it) and "&os=win". Values go in
// as they are. Empty for an empty target.
CString BuildRedirectUrl(const CString& target, const CString& targetParam, const QVXUrlInfo2* info);

// Opens url through the shell, owned by the module's main window. On failure
// a box "Unable to launch browser: <code>" when reportErrors; FALSE either way.
BOOL OpenUrl(const CString& url, BOOL show, BOOL reportErrors);
BOOL OpenRedirect(const CString& target, const QVXUrlInfo2* info, BOOL reportErrors);
BOOL OpenRedirectWithParam(const CString& target, const CString& targetParam, const QVXUrlInfo2* info,
                           BOOL reportErrors);

// The C locale of the calling thread switched for a scope; other threads and
// the process's locale keep theirs.
class ScopedCLocale {
public:
    explicit ScopedCLocale(const wchar_t* localeName) : m_scope(localeName) {}

private:
    QVXUtl::CLocaleScope m_scope;
};
