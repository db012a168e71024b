/*
 * Builds a text from a pattern and a list of string inserts, the pattern given directly or taken
 * from a string resource. The variadic forms first copy their arguments into an array, and all
 * forms end in the array version of FormatStringInserts. A resource that is not found leaves the
 * result unchanged.
 */
#include "foundation/util/string_resources.h"

#include "platform/win32/format.h"
#include "platform/win32/resources.h"

#include <vector>

namespace QVXUtl {

namespace {

constexpr int kMaxInserts = 35;

// Arguments beyond the limit are not read, and a negative count gives an empty list. The caller
// still has to end the va_list.
std::vector<LPCTSTR> CopyInserts(int count, va_list inserts)
{
    std::vector<LPCTSTR> copied;
    for (int i = 0; i < count && i < kMaxInserts; ++i)
        copied.push_back(va_arg(inserts, LPCTSTR));
    return copied;
}

// Every "%%" becomes "%", left to right and without overlap.
CString CollapsePercents(const CString& text)
{
    std::wstring out;
    const wchar_t* p = text.GetString();
    int length = text.GetLength();
    out.reserve(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) {
        out += p[i];
        // Skips the second of a pair, so "%%%" becomes "%%": one for the pair and one for the
        // single sign left.
        if (p[i] == L'%' && i + 1 < length && p[i + 1] == L'%')
            ++i;
    }
    return CString(out);
}

} // namespace

void FormatStringInserts(CString& result, LPCTSTR pattern, int count, const LPCTSTR* inserts)
{
    if (count < 0 || inserts == nullptr)
        count = 0;
    // Formatting into a local keeps the inserts valid even if one points into result's own text.
    CString formatted;
    AfxFormatStrings(formatted, pattern ? pattern : L"", inserts, count > kMaxInserts ? kMaxInserts : count);
    // Runs after the inserts are in place, so doubled percent signs within an insert are collapsed
    // too.
    result = CollapsePercents(formatted);
}

void FormatStringInsertsV(CString& result, LPCTSTR pattern, int count, va_list inserts)
{
    std::vector<LPCTSTR> copied = CopyInserts(count, inserts);
    FormatStringInserts(result, pattern, static_cast<int>(copied.size()), copied.data());
}

void FormatStringInserts(CString& result, LPCTSTR pattern, int count, ...)
{
    va_list inserts;
    va_start(inserts, count);
    FormatStringInsertsV(result, pattern, count, inserts);
    va_end(inserts);
}

void FormatStringResource(CString& result, UINT id, int count, const LPCTSTR* inserts)
{
    int length = 0;
    const wchar_t* pattern = Win32::FindResourceString(id, &length);
    if (pattern == nullptr)
        return;
    // The resource text comes with a length, so it is copied to gain a terminator. The temporary
    // lives until the call returns.
    FormatStringInserts(result, CString(pattern, length).GetString(), count, inserts);
}

void FormatStringResource(CString& result, UINT id, int count, ...)
{
    va_list inserts;
    va_start(inserts, count);
    std::vector<LPCTSTR> copied = CopyInserts(count, inserts);
    va_end(inserts);
    FormatStringResource(result, id, static_cast<int>(copied.size()), copied.data());
}

} // namespace QVXUtl
