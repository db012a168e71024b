/*
 * Expands printf-style formats into wide or UTF-8 strings by Windows rules, never passing the
 * caller's format to the C library. The loop in AppendPrintfImpl copies plain text and has
 * ParseDirective turn each conversion into a Directive, for which AppendDirective draws values
 * from a PrintfArgs source. Values are consumed strictly in order: star width, star precision,
 * then the value itself, so a read of the wrong type can spoil the ones after it. Numbers go
 * through snprintf with a rebuilt directive under the "C" locale, while text is converted between
 * widths, cut and padded here. AppendConversion and ConversionArgCount run the same parser on a
 * single directive.
 */
#include "platform/win32/cstring_format.h"

#include "platform/win32/text.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <locale.h>
#include <string.h>
#include <wchar.h>

namespace Win32::detail {

namespace {

// Records what a prefix means, not its letters: "l" and "I32" both give Long32, "ll" and "I64"
// both give Long64. Before s or c, Long32 also selects wide text.
enum class SizePrefix { None, Char, Short, Long32, Long64, Pointer, LongDouble, Wide };

// In width and precision, -1 means not given, which differs from 0: "%.0f" prints no decimals,
// while "%f" prints six.
struct Directive {
    bool left = false, plus = false, space = false, alt = false, zero = false;
    int width = -1;
    bool widthStar = false;
    int precision = -1;
    bool precisionStar = false;
    SizePrefix size = SizePrefix::None;
    char conversion = 0;
    std::size_t length = 0; // characters of the directive after '%'
};

bool IsConversion(unsigned c)
{
    // strchr also finds the terminating NUL, so 0 is ruled out first. The 0x80 limit matters for
    // wide text: strchr narrows its argument to char, so U+0164 would otherwise pass as 'd'
    // (0x64).
    return c < 0x80 && c != 0 && std::strchr("diuoxXcCsSfFeEgGaApn", static_cast<int>(c)) != nullptr;
}

int ReadNumber(const auto*& p)
{
    int value = 0;
    while (*p >= '0' && *p <= '9') {
        const int digit = static_cast<int>(*p - '0');
        // Saturates instead of overflowing. With value 214748364 and digit 8, the limit is
        // (2147483647 - 8) / 10 = 214748363, so the result becomes INT_MAX and stays there for
        // further digits.
        value = value > (INT_MAX - digit) / 10 ? INT_MAX : value * 10 + digit;
        ++p;
    }
    return value;
}

// Parses the directive after '%'; false when it is not one whole conversion.
template <typename CharT>
bool ParseDirective(const CharT* start, Directive& directive)
{
    const CharT* p = start;
    // Flags may come in any order and repeat. A leading 0 is taken here as a flag, which is why a
    // width can only start with 1 to 9 below.
    for (;; ++p) {
        if (*p == '-')
            directive.left = true;
        else if (*p == '+')
            directive.plus = true;
        else if (*p == ' ')
            directive.space = true;
        else if (*p == '#')
            directive.alt = true;
        else if (*p == '0')
            directive.zero = true;
        else
            break;
    }
    if (*p == '*') {
        directive.widthStar = true;
        ++p;
    } else if (*p >= '1' && *p <= '9') {
        directive.width = ReadNumber(p);
    }
    if (*p == '.') {
        ++p;
        if (*p == '*') {
            directive.precisionStar = true;
            ++p;
        } else {
            // A dot without digits reads as 0, so "%.f" equals "%.0f".
            directive.precision = ReadNumber(p);
        }
    }
    switch (*p) {
    case 'h':
        ++p;
        directive.size = SizePrefix::Short;
        if (*p == 'h') {
            ++p;
            directive.size = SizePrefix::Char;
        }
        break;
    case 'l':
        ++p;
        directive.size = SizePrefix::Long32;
        if (*p == 'l') {
            ++p;
            directive.size = SizePrefix::Long64;
        }
        break;
    case 'L':
        ++p;
        directive.size = SizePrefix::LongDouble;
        break;
    case 'w':
        ++p;
        directive.size = SizePrefix::Wide;
        break;
    case 'z':
    case 't':
    case 'j':
        ++p;
        directive.size = SizePrefix::Pointer;
        break;
    case 'I':
        ++p;
        // p[1] is read only when p[0] matched a digit, so a format ending in "I" is not read past
        // its NUL. Other digits, as in "I16d", fail the conversion check below.
        if (p[0] == '6' && p[1] == '4') {
            p += 2;
            directive.size = SizePrefix::Long64;
        } else if (p[0] == '3' && p[1] == '2') {
            p += 2;
            directive.size = SizePrefix::Long32;
        } else {
            directive.size = SizePrefix::Pointer;
        }
        break;
    default:
        break;
    }
    // A format that ends in mid-directive stops at its NUL here and is refused. The fields set so
    // far stay filled, so the caller must not use them after false.
    if (!IsConversion(static_cast<unsigned>(*p)))
        return false;
    directive.conversion = static_cast<char>(*p);
    // For "08lx" the parser sets zero, width 8, Long32 and 'x'; p is then 3 past start, which
    // makes the length 4.
    directive.length = static_cast<std::size_t>(p - start) + 1;
    return true;
}

locale_t CLocale()
{
    // Made once on first use and kept for the whole process, since threads may have it installed
    // at any time.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

// Numbers are always formatted in the "C" locale, whatever the thread uses.
class ScopedCLocale {
public:
    ScopedCLocale()
    {
        // uselocale switches the calling thread only and returns what was in force, for the
        // destructor to put back. If the "C" locale could not be made, m_previous stays null and
        // nothing is changed.
        if (CLocale())
            m_previous = uselocale(CLocale());
    }
    ~ScopedCLocale()
    {
        if (m_previous)
            uselocale(m_previous);
    }
    // A copy would restore the previous locale a second time.
    ScopedCLocale(const ScopedCLocale&) = delete;
    ScopedCLocale& operator=(const ScopedCLocale&) = delete;

private:
    locale_t m_previous = nullptr;
};

std::string Snprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Snprintf(const char* format, ...)
{
    ScopedCLocale cLocale;
    char small[128];
    va_list args;
    va_start(args, format);
    // n is the full length without the NUL, even when the buffer was too small. Up to 127
    // characters fit; longer output such as "%.200f" is formatted again into a string of exact
    // size.
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0)
        return std::string();
    if (static_cast<std::size_t>(n) < sizeof small)
        return std::string(small, static_cast<std::size_t>(n));
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    // The first vsnprintf used up args, so the list has to be started again.
    va_start(args, format);
    std::vsnprintf(big.data(), big.size(), format, args);
    va_end(args);
    big.resize(static_cast<std::size_t>(n));
    return big;
}

// The snprintf directive for a number, with width and precision already resolved.
std::string NumberDirective(const Directive& directive, const char* length)
{
    // The caller's size prefix is replaced by length, because the value has already been widened.
    // "08lx" with length "ll" becomes "%08llx".
    std::string f = "%";
    if (directive.left)
        f += '-';
    if (directive.plus)
        f += '+';
    if (directive.space)
        f += ' ';
    if (directive.alt)
        f += '#';
    if (directive.zero)
        f += '0';
    if (directive.width >= 0)
        f += std::to_string(directive.width);
    if (directive.precision >= 0)
        f += '.' + std::to_string(directive.precision);
    f += length;
    f += directive.conversion;
    return f;
}

void AppendAscii(std::string& out, const std::string& text) { out += text; }
void AppendAscii(std::wstring& out, const std::string& text)
{
    // Number text is ASCII, so each byte becomes one wide character without decoding. The unsigned
    // char step prevents sign extension.
    for (char c : text)
        out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
}

template <typename String>
void AppendPadded(String& out, const String& body, const Directive& directive)
{
    // Width counts units of the output string: characters in wide text, bytes in UTF-8. A narrow
    // "ü" is 2 bytes, so width 5 adds 3 spaces. Padding is with spaces even when the zero flag is
    // set.
    const std::size_t width = directive.width > 0 ? static_cast<std::size_t>(directive.width) : 0;
    const std::size_t pad = body.size() < width ? width - body.size() : 0;
    if (!directive.left)
        out.append(pad, ' ');
    out += body;
    if (directive.left)
        out.append(pad, ' ');
}

// The bytes of the first count characters of NUL-terminated UTF-8, reading
// nothing past them.
std::size_t Utf8PrefixBytes(const char* text, int count)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    std::size_t i = 0;
    for (int c = 0; c < count && s[i] != 0; ++c) {
        const unsigned lead = s[i++];
        // The lead byte tells how many continuation bytes to expect, but the loop stops at the
        // first byte that is not one, the NUL included. For the bytes C3 A4 C3 B6 C3 BC and count
        // 2 the result is 4.
        const int follow = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        for (int k = 0; k < follow && (s[i] & 0xC0) == 0x80; ++k)
            ++i;
    }
    return i;
}

std::wstring WideText(const char* narrow, int precision)
{
    if (precision < 0)
        return Win32::WideFromUtf8(narrow);
    // Measuring the prefix first means that a buffer without a NUL can be passed when the
    // precision covers its characters. The resize below holds the result to the precision should
    // conversion give more characters than were counted.
    std::wstring wide = Win32::WideFromUtf8(std::string_view(narrow, Utf8PrefixBytes(narrow, precision)));
    if (wide.size() > static_cast<std::size_t>(precision))
        wide.resize(static_cast<std::size_t>(precision));
    return wide;
}

std::string NarrowText(const wchar_t* wide, int precision)
{
    if (precision < 0)
        return Win32::ToUtf8(std::wstring_view(wide));
    // Here the precision counts UTF-8 bytes, and a character that does not fit whole is left out.
    // For L"aü" and precision 2, 'a' takes 1 byte and 'ü' would bring it to 3, so the result is
    // "a".
    std::string out;
    for (const wchar_t* p = wide; *p; ++p) {
        const std::string one = Win32::ToUtf8(std::wstring_view(p, 1));
        if (out.size() + one.size() > static_cast<std::size_t>(precision))
            break;
        out += one;
    }
    return out;
}

template <typename CharT>
std::basic_string<CharT> TextArg(const void* pointer, bool wideArg, int precision)
{
    // The substitute must have the argument's width, because the casts below go by wideArg.
    // Precision cuts it like other text: "%.2s" gives "(n".
    if (!pointer)
        pointer = wideArg ? static_cast<const void*>(L"(null)") : static_cast<const void*>("(null)");
    if constexpr (std::is_same_v<CharT, wchar_t>) {
        if (!wideArg)
            return WideText(static_cast<const char*>(pointer), precision);
        const auto* w = static_cast<const wchar_t*>(pointer);
        // With a precision, wcsnlen looks at no more than that many units, so the text needs no
        // NUL within them.
        return std::wstring(w, precision < 0 ? std::wcslen(w) : ::wcsnlen(w, static_cast<std::size_t>(precision)));
    } else {
        if (wideArg)
            return NarrowText(static_cast<const wchar_t*>(pointer), precision);
        const auto* n = static_cast<const char*>(pointer);
        return std::string(n, precision < 0 ? std::strlen(n) : ::strnlen(n, static_cast<std::size_t>(precision)));
    }
}

template <typename CharT>
std::basic_string<CharT> CharArg(int value, bool wideArg)
{
    if constexpr (std::is_same_v<CharT, wchar_t>) {
        if (wideArg)
            return std::wstring(1, static_cast<wchar_t>(value));
        const auto byte = static_cast<unsigned char>(value);
        // A single byte from 0x80 up is not a whole UTF-8 character, so it becomes the replacement
        // character U+FFFD.
        return std::wstring(1, byte < 0x80 ? static_cast<wchar_t>(byte) : static_cast<wchar_t>(0xFFFD));
    } else {
        if (wideArg) {
            const auto wide = static_cast<wchar_t>(value);
            return wide == 0 ? std::string(1, '\0') : Win32::ToUtf8(std::wstring_view(&wide, 1));
        }
        return std::string(1, static_cast<char>(value));
    }
}

// Whether a c/s conversion takes wide text: the size prefix decides, else
// the lower-case letter means the format's own width.
bool TakesWide(const Directive& directive, bool wideFormat)
{
    if (directive.size == SizePrefix::Short || directive.size == SizePrefix::Char)
        return false;
    if (directive.size == SizePrefix::Long32 || directive.size == SizePrefix::Wide)
        return true;
    const bool upper = directive.conversion == 'S' || directive.conversion == 'C';
    // A wide format with 's' gives true != false, so wide; with 'S' it gives narrow. A narrow
    // format yields the reverse.
    return wideFormat != upper;
}

// Takes the directive by value because star arguments and the unsigned cases change it.
template <typename CharT>
void AppendDirective(std::basic_string<CharT>& out, Directive directive, PrintfArgs& args)
{
    constexpr bool wideFormat = std::is_same_v<CharT, wchar_t>;
    if (directive.widthStar) {
        const int w = args.NextInt();
        if (w < 0) {
            directive.left = true;
            // -INT_MIN does not fit in an int, so it is replaced by INT_MAX. Otherwise -4 means
            // left-justified with width 4.
            directive.width = w == INT_MIN ? INT_MAX : -w;
        } else {
            directive.width = w;
        }
    }
    if (directive.precisionStar) {
        const int p = args.NextInt();
        directive.precision = p < 0 ? -1 : p;
    }
    switch (directive.conversion) {
    case 'd':
    case 'i': {
        // Values are read at their Windows size, then widened so that one "ll" directive serves
        // all. With "%hd", 70000 is cut to 16 bits and prints 4464.
        long long v = 0;
        switch (directive.size) {
        case SizePrefix::Char: v = static_cast<signed char>(args.NextInt()); break;
        case SizePrefix::Short: v = static_cast<short>(args.NextInt()); break;
        case SizePrefix::Long64:
        case SizePrefix::Pointer: v = args.NextInt64(); break;
        default: v = args.NextInt(); break;
        }
        AppendAscii(out, Snprintf(NumberDirective(directive, "ll").c_str(), v));
        return;
    }
    case 'u':
    case 'o':
    case 'x':
    case 'X': {
        unsigned long long v = 0;
        switch (directive.size) {
        case SizePrefix::Char: v = static_cast<unsigned char>(args.NextInt()); break;
        case SizePrefix::Short: v = static_cast<unsigned short>(args.NextInt()); break;
        case SizePrefix::Long64:
        case SizePrefix::Pointer: v = static_cast<unsigned long long>(args.NextInt64()); break;
        // The cast to unsigned int comes before widening; without it -1 would be sign-extended to
        // 64 bits instead of printing 4294967295.
        default: v = static_cast<unsigned int>(args.NextInt()); break;
        }
        directive.plus = directive.space = false;
        AppendAscii(out, Snprintf(NumberDirective(directive, "ll").c_str(), v));
        return;
    }
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
        AppendAscii(out, Snprintf(NumberDirective(directive, "").c_str(), args.NextDouble()));
        return;
    case 'p': {
        const auto v = reinterpret_cast<std::uintptr_t>(args.NextPointer());
        std::basic_string<CharT> body;
        // Gives 16 digits with 8-byte pointers. Only width and '-' from the directive apply,
        // through AppendPadded.
        AppendAscii(body, Snprintf("%0*llX", static_cast<int>(2 * sizeof(void*)), static_cast<unsigned long long>(v)));
        AppendPadded(out, body, directive);
        return;
    }
    case 'c':
    case 'C':
        AppendPadded(out, CharArg<CharT>(args.NextInt(), TakesWide(directive, wideFormat)), directive);
        return;
    case 's':
    case 'S': {
        const void* pointer = args.NextPointer();
        AppendPadded(out, TextArg<CharT>(pointer, TakesWide(directive, wideFormat), directive.precision), directive);
        return;
    }
    case 'n':
        // The pointer is still taken, so that the conversions after it read their own values.
        args.NextPointer(); // never written to
        return;
    default:
        return;
    }
}

template <typename CharT>
void AppendPrintfImpl(std::basic_string<CharT>& out, const CharT* format, PrintfArgs& args)
{
    if (!format)
        return;
    const CharT* p = format;
    while (*p) {
        if (*p != '%') {
            const CharT* run = p;
            while (*p && *p != '%')
                ++p;
            out.append(run, static_cast<std::size_t>(p - run));
            continue;
        }
        // Must come before parsing: "%%d" would otherwise print '%' and then read a value for
        // "%d".
        if (p[1] == '%') {
            out.push_back('%');
            p += 2;
            continue;
        }
        Directive directive;
        if (!ParseDirective(p + 1, directive)) {
            // Only the '%' is emitted and no value is consumed; the characters after it are
            // scanned again as text. So "%y %d" with 5 gives "%y 5".
            out.push_back('%'); // not a conversion: kept as text
            ++p;
            continue;
        }
        AppendDirective(out, directive, args);
        p += 1 + directive.length;
    }
}

} // namespace

// The copy needs its own va_end, done in the destructor, and the class is not copyable so that
// this happens once.
VaListArgs::VaListArgs(va_list args) { va_copy(m_args, args); }
VaListArgs::~VaListArgs() { va_end(m_args); }
// char and short arrive promoted to int, and float to double, so these four reads cover them.
int VaListArgs::NextInt() { return va_arg(m_args, int); }
std::int64_t VaListArgs::NextInt64() { return va_arg(m_args, long long); }
double VaListArgs::NextDouble() { return va_arg(m_args, double); }
const void* VaListArgs::NextPointer() { return va_arg(m_args, const void*); }

double SlotArgs::NextDouble()
{
    const std::uintptr_t bits = Next();
    double value = 0;
    static_assert(sizeof value <= sizeof bits);
    // Copies the bit pattern; a cast would turn the bits into a number. Past the last slot Next()
    // gives 0, which reads as 0.0.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void AppendPrintf(std::wstring& out, const wchar_t* format, PrintfArgs& args) { AppendPrintfImpl(out, format, args); }
void AppendPrintf(std::string& out, const char* format, PrintfArgs& args) { AppendPrintfImpl(out, format, args); }

bool AppendConversion(std::wstring& out, const std::wstring& directive, PrintfArgs& args)
{
    Directive parsed;
    // The length check rejects trailing text: "dx" parses as "d" with length 1, but the string has
    // 2 characters. This happens before any value is read.
    if (!ParseDirective(directive.c_str(), parsed) || parsed.length != directive.size())
        return false;
    AppendDirective(out, parsed, args);
    return true;
}

int ConversionArgCount(const std::wstring& directive)
{
    Directive parsed;
    if (!ParseDirective(directive.c_str(), parsed) || parsed.length != directive.size())
        return -1;
    // The 1 is the value itself, so "*.*S" takes 3.
    return 1 + (parsed.widthStar ? 1 : 0) + (parsed.precisionStar ? 1 : 0);
}

} // namespace Win32::detail
