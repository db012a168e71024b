#pragma once
// The printf engine behind CString::Format and FormatMessage: Windows
// conversion rules, each number formatted with snprintf in the "C" locale.
//
// Size prefixes follow Windows: "l" and "I32" are 32-bit, "ll" and "I64"
// 64-bit, "I", "z", "t" and "j" pointer-sized, "L" on a floating conversion is
// plain double. "%p" prints the pointer as 2*sizeof(void*) upper-case hex
// digits. A null string prints "(null)". "%n" consumes its pointer and
// writes nothing. An unknown conversion is copied as text.

#include <cstdarg>
#include <cstdint>
#include <string>

namespace Win32::detail {

// Where conversions take their values from.
class PrintfArgs {
public:
    virtual ~PrintfArgs() = default;
    virtual int NextInt() = 0;                 // int and smaller, 32-bit long
    virtual std::int64_t NextInt64() = 0;      // 64-bit and pointer-sized
    virtual double NextDouble() = 0;
    virtual const void* NextPointer() = 0;     // strings and %p
};

// Reads a va_list (copied; the caller's is left alone).
class VaListArgs final : public PrintfArgs {
public:
    explicit VaListArgs(va_list args);
    ~VaListArgs() override;
    VaListArgs(const VaListArgs&) = delete;
    VaListArgs& operator=(const VaListArgs&) = delete;
    int NextInt() override;
    std::int64_t NextInt64() override;
    double NextDouble() override;
    const void* NextPointer() override;

private:
    va_list m_args;
};

// Reads an array of pointer-sized slots, as FormatMessage passes them.
class SlotArgs final : public PrintfArgs {
public:
    SlotArgs(const std::uintptr_t* slots, std::size_t count) : m_slots(slots), m_count(count) {}
    int NextInt() override { return static_cast<int>(Next()); }
    std::int64_t NextInt64() override { return static_cast<std::int64_t>(Next()); }
    double NextDouble() override;
    const void* NextPointer() override { return reinterpret_cast<const void*>(Next()); }

private:
    std::uintptr_t Next() { return m_index < m_count ? m_slots[m_index++] : 0; }
    const std::uintptr_t* m_slots;
    std::size_t m_count;
    std::size_t m_index = 0;
};

// Appends format with its conversions to out.
void AppendPrintf(std::wstring& out, const wchar_t* format, PrintfArgs& args);
void AppendPrintf(std::string& out, const char* format, PrintfArgs& args);

// Appends one conversion, directive being its text without the '%' ("08lx", "s",
// "*.*S"). False (nothing appended) when directive is not one whole conversion.
bool AppendConversion(std::wstring& out, const std::wstring& directive, PrintfArgs& args);

// How many values a conversion directive takes (stars included); -1 when invalid.
int ConversionArgCount(const std::wstring& directive);

} // namespace Win32::detail
