#pragma once
// The bytes of a cross-process call: little-endian integers, UTF-16LE texts,
// GUIDs, and a reader that checks every count and length against the bytes
// left and fails for good at the first bad one.

#include "platform/com/unknown.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Com::Wire {

inline constexpr std::size_t kMaxFrame = 16u << 20;
inline constexpr int kMaxDepth = 16;

class Writer {
public:
    void U8(std::uint8_t value) { m_bytes.push_back(static_cast<char>(value)); }
    void U16(std::uint16_t value) { Little(value, 2); }
    void U32(std::uint32_t value) { Little(value, 4); }
    void U64(std::uint64_t value) { Little(value, 8); }
    void Bytes(const void* data, std::size_t size);
    void Guid(const GUID& guid);
    // A counted UTF-16LE text; a null text is written as empty.
    void Text(const wchar_t* text, std::size_t length);
    const std::string& Data() const { return m_bytes; }
    std::string& Data() { return m_bytes; }

private:
    void Little(std::uint64_t value, int size);
    std::string m_bytes;
};

class Reader {
public:
    Reader() = default;
    Reader(const char* data, std::size_t size) : m_data(data), m_left(size) {}
    bool Ok() const { return m_ok; }
    bool AtEnd() const { return m_ok && m_left == 0; }
    // The bytes not read yet.
    std::size_t Left() const { return m_left; }
    void Fail() { m_ok = false; m_left = 0; }
    std::uint8_t U8() { return static_cast<std::uint8_t>(Little(1)); }
    std::uint16_t U16() { return static_cast<std::uint16_t>(Little(2)); }
    std::uint32_t U32() { return static_cast<std::uint32_t>(Little(4)); }
    std::uint64_t U64() { return Little(8); }
    bool Bytes(void* out, std::size_t size);
    GUID Guid();
    std::wstring Text();
    // A count of items each taking at least itemBytes; 0 and a failure when
    // the bytes left cannot hold them.
    std::uint32_t Count(std::size_t itemBytes);

private:
    std::uint64_t Little(int size);
    const char* m_data = nullptr;
    std::size_t m_left = 0;
    bool m_ok = true;
};

} // namespace Com::Wire
