#include "platform/win32/shlwapi_strings.h"

#include <cwctype>
#include <locale.h>
#include <wctype.h>

namespace {

// A UTF-8 locale of its own, so that the folding does not depend on the
// thread's locale.
locale_t FoldingLocale()
{
    static const locale_t locale = [] {
        locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return utf8 ? utf8 : ::newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    }();
    return locale;
}

// Sort group of a folded character: symbols, then digits, then letters.
int Group(wchar_t c, locale_t locale)
{
    if (::iswdigit_l(static_cast<wint_t>(c), locale))
        return 1;
    if (::iswalpha_l(static_cast<wint_t>(c), locale))
        return 2;
    return 0;
}

int Sign(long value)
{
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

} // namespace

int StrCmpW(LPCWSTR first, LPCWSTR second)
{
    const wchar_t* a = first ? first : L"";
    const wchar_t* b = second ? second : L"";
    const locale_t locale = FoldingLocale();
    int caseOrder = 0; // set at the first difference in case only
    for (;; ++a, ++b) {
        if (!*a || !*b)
            return *a ? 1 : (*b ? -1 : caseOrder);
        const wchar_t foldedA = static_cast<wchar_t>(::towlower_l(static_cast<wint_t>(*a), locale));
        const wchar_t foldedB = static_cast<wchar_t>(::towlower_l(static_cast<wint_t>(*b), locale));
        if (foldedA != foldedB) {
            const int groupA = Group(foldedA, locale);
            const int groupB = Group(foldedB, locale);
            if (groupA != groupB)
                return groupA < groupB ? -1 : 1;
            return Sign(static_cast<long>(foldedA) - static_cast<long>(foldedB));
        }
        if (caseOrder == 0 && *a != *b)
            caseOrder = *a == foldedA ? -1 : 1; // the lower-case one first
    }
}
