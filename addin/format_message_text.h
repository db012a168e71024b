#pragma once
// Texts with the system's message inserts ("%1!08X!", "%2!s!", "%3")
// formatted from typed values.

#include "platform/win32/cstring.h"
#include "platform/win32/types.h"

#include <cstdint>
#include <initializer_list>
#include <type_traits>

// One insert: a number (any integer type, kept with its sign) or a text.
class MessageInsert {
public:
    template <class Number, std::enable_if_t<std::is_integral_v<Number>, int> = 0>
    MessageInsert(Number value) noexcept
        : m_slot(static_cast<DWORD_PTR>(static_cast<std::conditional_t<std::is_signed_v<Number>, std::intptr_t,
                                                                          std::uintptr_t>>(value)))
    {
    }
    MessageInsert(const wchar_t* text) noexcept : m_slot(reinterpret_cast<DWORD_PTR>(text ? text : L"")), m_text(true)
    {
    }
    MessageInsert(const CString& text) noexcept : MessageInsert(text.GetString()) {}

    DWORD_PTR Slot() const noexcept { return m_slot; }
    bool IsText() const noexcept { return m_text; }

private:
    DWORD_PTR m_slot = 0;
    bool m_text = false;
};

// format with its inserts numbered from 1 in the order given. A format that
// cannot be applied to them (a malformed insert, an insert number without a
// value, a text directive for a number or the reverse, a directive that
// takes another kind of value) comes back unchanged. Never throws.
CString FormatMessageText(const wchar_t* format, std::initializer_list<MessageInsert> inserts) noexcept;

template <class... Inserts>
CString FormatMessageText(const wchar_t* format, const Inserts&... inserts) noexcept
{
    return FormatMessageText(format, std::initializer_list<MessageInsert>{MessageInsert(inserts)...});
}
