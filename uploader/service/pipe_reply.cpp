/*
 * Collects reply text as UTF-16 code units and lays it out as a message of fixed size. Append
 * enforces the length limit, and Replace goes through it, so the terminating NUL always has room.
 */
#include "uploader/service/pipe_reply.h"

#include "platform/win32/text.h"

namespace {

bool IsHighSurrogate(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

} // namespace

bool PipeReply::Append(const CString& text)
{
    std::u16string units = Win32::ToUtf16(text);
    if (const std::size_t nul = units.find(u'\0'); nul != std::u16string::npos)
        units.resize(nul);
    // Cannot wrap below zero, because the stored text never exceeds kCapacity - 1 units.
    const std::size_t room = kCapacity - 1 - m_units.size();
    if (units.size() <= room) {
        m_units += units;
        return true;
    }
    std::size_t take = room;
    // With room for 1 unit and a pair next, units[0] is a high surrogate, so take drops to 0.
    if (take > 0 && IsHighSurrogate(units[take - 1]))
        --take;
    m_units.append(units, 0, take);
    return false;
}

bool PipeReply::Replace(const CString& text)
{
    m_units.clear();
    return Append(text);
}

CString PipeReply::Text() const
{
    return Win32::FromUtf16(m_units);
}

std::string PipeReply::Message() const
{
    std::string message(kMessageBytes, '\0');
    WriteMessage(reinterpret_cast<unsigned char*>(message.data()));
    return message;
}

void PipeReply::WriteMessage(unsigned char* zeroed) const
{
    // Writes the text's units only, low byte first; the terminator and padding are the zeros
    // already in the buffer.
    for (std::size_t i = 0; i < m_units.size(); ++i) {
        zeroed[2 * i] = static_cast<unsigned char>(m_units[i] & 0xFF);
        zeroed[2 * i + 1] = static_cast<unsigned char>(m_units[i] >> 8);
    }
}
