/*
 * Turns integers, GUIDs and texts into little-endian bytes and back, independent of the machine's
 * own byte order. The writer appends to one string; the reader moves a pointer forward and counts
 * down the bytes left. Fields carry no tags, so both sides must use the same order and widths. A
 * failed read makes the later ones fail too, so a caller can read several values and check Ok()
 * once.
 */
#include "platform/com/com_wire.h"

#include <cstring>

namespace Com::Wire {

void Writer::Little(std::uint64_t value, int size)
{
    for (int i = 0; i < size; ++i)
        m_bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void Writer::Bytes(const void* data, std::size_t size)
{
    m_bytes.append(static_cast<const char*>(data), size);
}

void Writer::Guid(const GUID& guid)
{
    U32(guid.Data1);
    U16(guid.Data2);
    U16(guid.Data3);
    Bytes(guid.Data4, 8);
}

void Writer::Text(const wchar_t* text, std::size_t length)
{
    std::u16string units;
    units.reserve(length);
    for (std::size_t i = 0; text && i < length; ++i) {
        const std::uint32_t c = static_cast<std::uint32_t>(text[i]);
        // A character above 0xFFFF becomes a surrogate pair: 0x1F600 less 0x10000 is 0xF600,
        // giving 0xD83D and 0xDE00. Values past 0x10FFFF become 0xFFFD.
        if (c > 0xFFFF && c <= 0x10FFFF) {
            units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(c > 0xFFFF ? 0xFFFD : c));
        }
    }
    // The count is in UTF-16 units, not characters, so it is known only after the conversion.
    U32(static_cast<std::uint32_t>(units.size()));
    for (char16_t unit : units)
        U16(unit);
}

std::uint64_t Reader::Little(int size)
{
    if (!m_ok || m_left < static_cast<std::size_t>(size)) {
        Fail();
        return 0;
    }
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i)
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(m_data[i])) << (8 * i);
    m_data += size;
    m_left -= size;
    return value;
}

bool Reader::Bytes(void* out, std::size_t size)
{
    if (!m_ok || m_left < size) {
        Fail();
        return false;
    }
    std::memcpy(out, m_data, size);
    m_data += size;
    m_left -= size;
    return true;
}

GUID Reader::Guid()
{
    GUID guid{};
    guid.Data1 = U32();
    guid.Data2 = U16();
    guid.Data3 = U16();
    Bytes(guid.Data4, 8);
    return guid;
}

std::uint32_t Reader::Count(std::size_t itemBytes)
{
    const std::uint32_t count = U32();
    // Dividing avoids the overflow that count * itemBytes could have. The check comes before
    // callers reserve memory for the count.
    if (!m_ok || (itemBytes && count > m_left / itemBytes)) {
        Fail();
        return 0;
    }
    return count;
}

std::wstring Reader::Text()
{
    const std::uint32_t units = Count(2);
    std::wstring text;
    text.reserve(units);
    for (std::uint32_t i = 0; i < units && m_ok; ++i) {
        const char16_t unit = static_cast<char16_t>(U16());
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units) {
            const std::size_t mark = m_left;
            const char* at = m_data;
            const char16_t low = static_cast<char16_t>(U16());
            if (low >= 0xDC00 && low < 0xE000) {
                text.push_back(static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
                ++i;
                continue;
            }
            // The second unit is no low surrogate, so step back and let the next round read it by
            // itself; the lone high one is kept as it is.
            m_left = mark;
            m_data = at;
        }
        text.push_back(static_cast<wchar_t>(unit));
    }
    return text;
}

} // namespace Com::Wire
