#pragma once
// Sources of bytes for the cursor data reader: an open file or memory.

#include "platform/win32/types.h"

#include <cstddef>
#include <cstdint>

namespace CursorData {

class CByteSource {
public:
    virtual ~CByteSource() = default;
    // Reads up to count bytes; the position moves by the bytes read. false on
    // a read error.
    virtual bool Read(void* buffer, std::size_t count, std::size_t& read) = 0;
    virtual bool Seek(std::uint64_t position) = 0;
    virtual std::uint64_t Position() const = 0;
    virtual std::uint64_t Size() const = 0;
};

class CMemoryByteSource : public CByteSource {
public:
    CMemoryByteSource(const void* data, std::size_t size);
    bool Read(void* buffer, std::size_t count, std::size_t& read) override;
    bool Seek(std::uint64_t position) override;
    std::uint64_t Position() const override { return m_position; }
    std::uint64_t Size() const override { return m_size; }

private:
    const BYTE* m_data;
    std::size_t m_size;
    std::uint64_t m_position = 0;
};

// Over a handle from CreateFileW, which the caller keeps and closes.
class CFileByteSource : public CByteSource {
public:
    explicit CFileByteSource(HANDLE file);
    bool Read(void* buffer, std::size_t count, std::size_t& read) override;
    bool Seek(std::uint64_t position) override;
    std::uint64_t Position() const override { return m_position; }
    std::uint64_t Size() const override { return m_size; }

private:
    HANDLE m_file;
    std::uint64_t m_position = 0;
    std::uint64_t m_size = 0;
};

} // namespace CursorData
