// VariantChangeType over the scalar types, VT_BSTR and the interface types.

#include "platform/com/dispatch.h"
#include "platform/com/variant.h"
#include "platform/com/variant_date.h"
#include "platform/com/variant_types.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace {

// A scalar value in the widest form of its kind.
struct Number {
    // The kind tells which of the fields below holds the value; the others are ignored. ReadNumber
    // fills this struct by position, so the order of the fields must stay as it is.
    enum class Kind { Signed, Unsigned, Real, Boolean } kind = Kind::Signed;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double d = 0;
    bool b = false;
};

bool IsSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

// A null BSTR counts as an empty text. The length comes from SysStringLen, so characters after an
// embedded null are kept and make ParseNumber refuse the text.
std::wstring Trimmed(const VARIANT& text)
{
    std::wstring value(text.bstrVal ? text.bstrVal : L"", SysStringLen(text.bstrVal));
    std::size_t begin = 0, end = value.size();
    while (begin < end && IsSpace(value[begin]))
        ++begin;
    while (end > begin && IsSpace(value[end - 1]))
        --end;
    return value.substr(begin, end - begin);
}

// The word must be given in lower case, since just A to Z of the text are folded. The loop stops
// when either side runs out, and the final test needs both to have ended: "tru" and "truest" both
// differ from "true".
bool EqualsNoCase(const std::wstring& text, const wchar_t* word)
{
    std::size_t i = 0;
    for (; i < text.size() && word[i]; ++i) {
        wchar_t c = text[i];
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
        if (c != word[i])
            return false;
    }
    return i == text.size() && !word[i];
}

// A decimal number in the "C" form: [sign] digits [. digits] [e [sign] digits].
HRESULT ParseNumber(const std::wstring& text, Number& number)
{
    // The text is narrowed to char for std::from_chars, which reads the "C" form whatever the
    // locale. Filtering the characters first also keeps out "inf" and "nan", which from_chars
    // would accept as reals.
    std::string ascii;
    bool digits = false, fraction = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c >= L'0' && c <= L'9')
            digits = true;
        else if (c == L'.' || c == L'e' || c == L'E')
            fraction = true;
        else if (!(c == L'+' || c == L'-'))
            return DISP_E_TYPEMISMATCH;
        ascii += static_cast<char>(c);
    }
    if (!digits)
        return DISP_E_TYPEMISMATCH;
    const char* begin = ascii.data();
    const char* end = begin + ascii.size();
    bool negative = false;
    // from_chars does not take a leading plus, so the sign is removed here and applied at the end.
    // A second sign has to be refused by hand, because from_chars would accept the minus left over
    // from "+-5".
    if (*begin == '+' || *begin == '-') {
        negative = *begin == '-';
        ++begin;
    }
    if (begin == end || *begin == '+' || *begin == '-')
        return DISP_E_TYPEMISMATCH;
    // Without a point or exponent the text is read as an integer, so that all 64 bits survive.
    // "9007199254740993" stays exact this way, while as a double it would become 9007199254740992.
    if (!fraction) {
        std::uint64_t magnitude = 0;
        const auto [at, ec] = std::from_chars(begin, end, magnitude);
        if (at != end)
            return DISP_E_TYPEMISMATCH;
        if (ec == std::errc()) {
            if (!negative) {
                number.kind = Number::Kind::Unsigned;
                number.u = magnitude;
                return S_OK;
            }
            // A magnitude of exactly 2^63 is allowed because -2^63 is the lowest 64-bit integer.
            // Negating in unsigned arithmetic yields its bit pattern without a signed overflow.
            if (magnitude <= std::uint64_t{1} << 63) {
                number.kind = Number::Kind::Signed;
                number.i = static_cast<std::int64_t>(0 - magnitude);
                return S_OK;
            }
        }
        // Too large for 64 bits: read it as a real, which overflows the target.
    }
    double value = 0;
    const auto [at, ec] = std::from_chars(begin, end, value);
    if (at != end || (ec != std::errc() && ec != std::errc::result_out_of_range))
        return DISP_E_TYPEMISMATCH;
    if (ec == std::errc::result_out_of_range && std::fabs(value) < 1) // underflow to zero
        value = 0;
    else if (ec == std::errc::result_out_of_range)
        value = std::numeric_limits<double>::infinity();
    number.kind = Number::Kind::Real;
    number.d = negative ? -value : value;
    return S_OK;
}

// The value of a scalar or text variant.
HRESULT ReadNumber(const VARIANT& v, Number& number)
{
    using Kind = Number::Kind;
    // An empty variant reads as zero, and any non-zero boolVal counts as true, not just
    // VARIANT_TRUE. Types without a case, such as VT_ERROR, VT_CY and VT_UNKNOWN, have no numeric
    // value here and end as a type mismatch.
    switch (v.vt) {
    case VT_EMPTY: number = {Kind::Signed, 0}; return S_OK;
    case VT_I1: number = {Kind::Signed, v.cVal}; return S_OK;
    case VT_I2: number = {Kind::Signed, v.iVal}; return S_OK;
    case VT_I4: number = {Kind::Signed, v.lVal}; return S_OK;
    case VT_INT: number = {Kind::Signed, v.intVal}; return S_OK;
    case VT_I8: number = {Kind::Signed, v.llVal}; return S_OK;
    case VT_UI1: number = {Kind::Unsigned, 0, v.bVal}; return S_OK;
    case VT_UI2: number = {Kind::Unsigned, 0, v.uiVal}; return S_OK;
    case VT_UI4: number = {Kind::Unsigned, 0, v.ulVal}; return S_OK;
    case VT_UINT: number = {Kind::Unsigned, 0, v.uintVal}; return S_OK;
    case VT_UI8: number = {Kind::Unsigned, 0, v.ullVal}; return S_OK;
    case VT_R4: number = {Kind::Real, 0, 0, v.fltVal}; return S_OK;
    case VT_R8: number = {Kind::Real, 0, 0, v.dblVal}; return S_OK;
    case VT_DATE: number = {Kind::Real, 0, 0, v.date}; return S_OK;
    case VT_BOOL: number = {Kind::Boolean, 0, 0, 0, v.boolVal != VARIANT_FALSE}; return S_OK;
    case VT_BSTR: return ParseNumber(Trimmed(v), number);
    default: return DISP_E_TYPEMISMATCH;
    }
}

// A type added here also needs a case in the final switch of ToInteger and, if it is signed, an
// entry in IsSignedType.
bool IsIntegerType(VARTYPE vt)
{
    switch (vt) {
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_INT:
    case VT_I8:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UINT:
    case VT_UI8: return true;
    default: return false;
    }
}

bool IsSignedType(VARTYPE vt) { return vt == VT_I1 || vt == VT_I2 || vt == VT_I4 || vt == VT_INT || vt == VT_I8; }

// Stores an integer of the target type, checking its range.
HRESULT ToInteger(const Number& number, VARTYPE vt, VARIANT& out)
{
    // The limits follow from the width: VT_I2 has 16 bits and gets -32768 to 32767, VT_UI1 has 8
    // and gets 0 to 255. The 64-bit types are handled apart because shifting by 64, or negating
    // 2^63 as a signed value, is undefined.
    const std::size_t bits = Com::Detail::ValueSize(vt) * 8;
    const bool isSigned = IsSignedType(vt);
    const std::int64_t minimum = !isSigned ? 0
                                 : bits == 64 ? std::numeric_limits<std::int64_t>::min()
                                              : -(std::int64_t{1} << (bits - 1));
    const std::uint64_t maximum =
        isSigned ? (std::uint64_t{1} << (bits - 1)) - 1 : (bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1);

    // The value's bits, signed ones in two's complement.
    std::uint64_t raw = 0;
    switch (number.kind) {
    // There is no range check for a boolean. The narrowing below keeps the low bits, so true
    // becomes -1 in VT_I4 and 255 in VT_UI1.
    case Number::Kind::Boolean:
        raw = number.b ? ~std::uint64_t{0} : 0; // VARIANT_TRUE is all bits set in any width
        break;
    case Number::Kind::Signed:
        // The minimum catches negative numbers, including all of them for unsigned targets. The
        // test for i > 0 keeps a negative number from being compared as a huge unsigned one.
        if (number.i < minimum || (number.i > 0 && static_cast<std::uint64_t>(number.i) > maximum))
            return DISP_E_OVERFLOW;
        raw = static_cast<std::uint64_t>(number.i);
        break;
    case Number::Kind::Unsigned:
        if (number.u > maximum)
            return DISP_E_OVERFLOW;
        raw = number.u;
        break;
    case Number::Kind::Real: {
        if (!std::isfinite(number.d))
            return DISP_E_OVERFLOW;
        // The range is tested after rounding: for VT_UI1, 2.5 gives 2 and 255.4 gives 255, but
        // 255.5 rounds to 256 and overflows. The upper bound is exclusive because 2^63 and 2^64
        // are exact doubles while the integers just below them are not. The test must come before
        // the casts, since casting an out-of-range real to an integer is undefined.
        const double rounded = std::nearbyint(number.d); // halves to even
        const double low = isSigned ? std::ldexp(-1.0, static_cast<int>(bits) - 1) : 0.0;
        const double high = std::ldexp(1.0, static_cast<int>(isSigned ? bits - 1 : bits));
        if (rounded < low || rounded >= high)
            return DISP_E_OVERFLOW;
        raw = isSigned ? static_cast<std::uint64_t>(static_cast<std::int64_t>(rounded))
                       : static_cast<std::uint64_t>(rounded);
        break;
    }
    }
    VariantInit(&out);
    out.vt = vt;
    switch (vt) {
    case VT_I1: out.cVal = static_cast<CHAR>(raw); break;
    case VT_UI1: out.bVal = static_cast<BYTE>(raw); break;
    case VT_I2: out.iVal = static_cast<SHORT>(raw); break;
    case VT_UI2: out.uiVal = static_cast<USHORT>(raw); break;
    case VT_I4: out.lVal = static_cast<LONG>(raw); break;
    case VT_INT: out.intVal = static_cast<INT>(raw); break;
    case VT_UI4: out.ulVal = static_cast<ULONG>(raw); break;
    case VT_UINT: out.uintVal = static_cast<UINT>(raw); break;
    case VT_I8: out.llVal = static_cast<LONGLONG>(raw); break;
    case VT_UI8: out.ullVal = raw; break;
    default: return DISP_E_TYPEMISMATCH;
    }
    return S_OK;
}

// True is -1 here as well, in line with ToInteger. Integers beyond 2^53 may be rounded to the
// nearest double.
double AsReal(const Number& number)
{
    switch (number.kind) {
    case Number::Kind::Signed: return static_cast<double>(number.i);
    case Number::Kind::Unsigned: return static_cast<double>(number.u);
    case Number::Kind::Boolean: return number.b ? -1.0 : 0.0;
    case Number::Kind::Real: break;
    }
    return number.d;
}

// The general format drops trailing zeros and changes to an exponent for very large or small
// values, so 1e20 gives "1E+20". The buffer is ample for the precisions of 7 and 15 that ToText
// asks for.
std::wstring FormatReal(double value, int precision)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, precision);
    std::wstring text;
    for (const char* c = buffer; c != result.ptr; ++c)
        text += static_cast<wchar_t>(*c == 'e' ? 'E' : *c);
    return text;
}

HRESULT ToText(const VARIANT& src, const Number& number, USHORT flags, VARIANT& out)
{
    std::wstring text;
    switch (number.kind) {
    case Number::Kind::Signed: text = std::to_wstring(number.i); break;
    case Number::Kind::Unsigned: text = std::to_wstring(number.u); break;
    case Number::Kind::Boolean:
        // Either flag selects the same English words; without them true is written as its numeric
        // value.
        if (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL))
            text = number.b ? L"True" : L"False";
        else
            text = number.b ? L"-1" : L"0";
        break;
    case Number::Kind::Real:
        // The digits are limited to what each type holds reliably. A VT_R4 of 0.1 gives "0.1",
        // where 15 digits would show 0.100000001490116; a VT_R8 of 0.1 + 0.2 gives "0.3".
        text = src.vt == VT_R4 ? FormatReal(static_cast<double>(src.fltVal), 7) : FormatReal(number.d, 15);
        break;
    }
    // ReadNumber turned the empty variant into zero, which would print as "0"; its text form is
    // empty instead.
    if (src.vt == VT_EMPTY)
        text.clear();
    BSTR value = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!value)
        return E_OUTOFMEMORY;
    VariantInit(&out);
    out.vt = VT_BSTR;
    out.bstrVal = value;
    return S_OK;
}

HRESULT ToBoolean(const VARIANT& src, VARIANT& out)
{
    Number number;
    // The words have to be tried before ParseNumber, which refuses letters. Other texts are judged
    // by their number, so "0.5" is true and "0.0" is false.
    if (src.vt == VT_BSTR) {
        const std::wstring text = Trimmed(src);
        if (EqualsNoCase(text, L"true") || EqualsNoCase(text, L"false")) {
            number.kind = Number::Kind::Boolean;
            number.b = EqualsNoCase(text, L"true");
        } else if (const HRESULT hr = ParseNumber(text, number); FAILED(hr)) {
            return hr;
        }
    } else if (const HRESULT hr = ReadNumber(src, number); FAILED(hr)) {
        return hr;
    }
    bool value = false;
    switch (number.kind) {
    case Number::Kind::Signed: value = number.i != 0; break;
    case Number::Kind::Unsigned: value = number.u != 0; break;
    case Number::Kind::Real: value = number.d != 0; break;
    case Number::Kind::Boolean: value = number.b; break;
    }
    VariantInit(&out);
    out.vt = VT_BOOL;
    out.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT Convert(const VARIANT& src, USHORT flags, VARTYPE vt, VARIANT& out, int depth);

// To VT_DATE from a text (VarDateFromStr) or a number of days, and from
// VT_DATE to a text in the user locale's form.
HRESULT ConvertDate(const VARIANT& src, VARTYPE vt, VARIANT& out)
{
    if (vt == VT_BSTR) {
        BSTR text = nullptr;
        // The text pointer passed is valid, so E_INVALIDARG can mean just a date out of range, and
        // it is reported as an overflow.
        if (const HRESULT hr = VarBstrFromDate(src.date, LOCALE_USER_DEFAULT, 0, &text); FAILED(hr))
            return hr == E_INVALIDARG ? DISP_E_OVERFLOW : hr;
        out.vt = VT_BSTR;
        out.bstrVal = text;
        return S_OK;
    }
    DATE date = 0;
    if (src.vt == VT_BSTR) {
        const std::wstring text = Trimmed(src);
        if (const HRESULT hr = VarDateFromStr(text.c_str(), LOCALE_USER_DEFAULT, 0, &date); FAILED(hr))
            return hr;
    } else {
        Number number;
        if (const HRESULT hr = ReadNumber(src, number); FAILED(hr))
            return hr;
        date = AsReal(number);
        // The calendar fields are thrown away; the call serves to reject numbers outside the years
        // 100 to 9999. An empty variant passes as 0, which is 1899-12-30.
        SYSTEMTIME check{};
        if (!VariantTimeToSystemTime(date, &check))
            return DISP_E_OVERFLOW;
    }
    out.vt = VT_DATE;
    out.date = date;
    return S_OK;
}

// An object's value: its DISPID_VALUE property.
HRESULT ConvertObjectValue(const VARIANT& src, USHORT flags, VARTYPE vt, VARIANT& out, int depth)
{
    // The depth limit allows one step: if the property yields another object, the nested Convert
    // ends here with a mismatch instead of following a chain that might not end.
    if ((flags & VARIANT_NOVALUEPROP) || !src.pdispVal || depth > 0)
        return DISP_E_TYPEMISMATCH;
    CComVariant value;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    HRESULT hr = src.pdispVal->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none,
                                      &value, nullptr, nullptr);
    if (FAILED(hr))
        return DISP_E_TYPEMISMATCH;
    // The result must own its data by the time this returns, because value is cleared on leaving
    // the function.
    return Convert(value, flags, vt, out, depth + 1);
}

HRESULT Convert(const VARIANT& src, USHORT flags, VARTYPE vt, VARIANT& out, int depth)
{
    // out arrives uninitialised from VariantChangeType, and VariantCopy clears its target first,
    // so it must be made empty before anything else.
    VariantInit(&out);
    if (src.vt == vt)
        return VariantCopy(&out, &src);
    if (vt == VT_EMPTY)
        return S_OK;
    // This comes after the two shortcuts above, so VT_NULL and arrays can still be copied to their
    // own type or turned into VT_EMPTY.
    if (vt == VT_NULL || src.vt == VT_NULL || ((src.vt | vt) & VT_ARRAY))
        return DISP_E_TYPEMISMATCH;
    if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
        if (src.vt != VT_UNKNOWN && src.vt != VT_DISPATCH)
            return DISP_E_TYPEMISMATCH;
        IUnknown* object = src.vt == VT_UNKNOWN ? src.punkVal : static_cast<IUnknown*>(src.pdispVal);
        out.vt = vt;
        if (!object)
            return S_OK;
        // QueryInterface adds the reference that out then owns. The pointer members share storage
        // in the union, so writing through punkVal also fills pdispVal. On failure the type is
        // reset, so that nobody releases a pointer that was not obtained.
        const HRESULT hr = object->QueryInterface(vt == VT_UNKNOWN ? IID_IUnknown : IID_IDispatch,
                                                  reinterpret_cast<void**>(&out.punkVal));
        if (FAILED(hr))
            VariantInit(&out);
        return hr;
    }
    if (src.vt == VT_DISPATCH)
        return ConvertObjectValue(src, flags, vt, out, depth);
    // Booleans and dates branch off before ReadNumber because their texts, such as "true" or
    // "2024-03-05", are not numbers and would be refused there.
    if (vt == VT_BOOL)
        return ToBoolean(src, out);
    if (vt == VT_DATE || (src.vt == VT_DATE && vt == VT_BSTR))
        return ConvertDate(src, vt, out);
    Number number;
    if (const HRESULT hr = ReadNumber(src, number); FAILED(hr))
        return hr;
    if (IsIntegerType(vt))
        return ToInteger(number, vt, out);
    switch (vt) {
    case VT_R8:
        out.vt = VT_R8;
        out.dblVal = AsReal(number);
        return S_OK;
    case VT_R4: {
        const double value = AsReal(number);
        // Infinities and NaN pass through to the float; just finite values too large for it are an
        // overflow.
        if (std::isfinite(value) && std::fabs(value) > FLT_MAX)
            return DISP_E_OVERFLOW;
        out.vt = VT_R4;
        out.fltVal = static_cast<float>(value);
        return S_OK;
    }
    case VT_BSTR: return ToText(src, number, flags, out);
    default: return DISP_E_TYPEMISMATCH;
    }
}

} // namespace

HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, USHORT flags, VARTYPE vt)
{
    if (!dest || !src)
        return E_INVALIDARG;
    if (!Com::Detail::IsVariantType(src->vt) || !Com::Detail::IsVariantType(vt) || (vt & VT_BYREF))
        return DISP_E_BADVARTYPE;
    // This is a shallow copy that borrows the data of src or of what it refers to, so it must not
    // be cleared.
    VARIANT value = *src;
    if (src->vt & VT_BYREF) {
        if (!Com::Detail::Dereference(*src, value) || (value.vt & VT_BYREF))
            return E_INVALIDARG;
    }
    // Converting into a local first leaves dest untouched on failure and lets dest be src, whose
    // data is still needed until Convert has made its own copy. The final assignment moves
    // ownership to dest, so converted is cleared just when dest could not be.
    VARIANT converted;
    if (const HRESULT hr = Convert(value, flags, vt, converted, 0); FAILED(hr))
        return hr;
    if (const HRESULT hr = VariantClear(dest); FAILED(hr)) {
        VariantClear(&converted);
        return hr;
    }
    *dest = converted;
    return S_OK;
}

// The locale has no effect on dates either: ConvertDate passes LOCALE_USER_DEFAULT.
HRESULT VariantChangeTypeEx(VARIANTARG* dest, const VARIANTARG* src, LCID, USHORT flags, VARTYPE vt)
{
    return VariantChangeType(dest, src, flags, vt);
}
