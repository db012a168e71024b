#pragma once
// Byte streams: the body of a REST call is read through them block by
// block, so that it is never held whole. Sizes, positions and counts are
// 64-bit; every operation returns a Windows error code, 0 meaning success.

#include "platform/win32/cstring.h"
#include "platform/win32/types.h"

#include <vector>

class IByteStream {
public:
    virtual ~IByteStream() = default;
    virtual DWORD Open() = 0;
    virtual DWORD Close() = 0;
    virtual DWORD GetPosition(ULONGLONG* position) = 0;
    virtual DWORD GetRemaining(ULONGLONG* remaining) = 0;
    virtual DWORD Skip(ULONGLONG bytes) = 0;
    virtual DWORD SkipBack(ULONGLONG bytes) = 0;
    // count: in the bytes wanted, out the bytes delivered.
    virtual DWORD Read(BYTE* buffer, ULONGLONG* count) = 0;
    // 38 when fewer bytes than asked arrive.
    virtual DWORD ReadDWord(DWORD* value) = 0;
    virtual DWORD ReadWord(WORD* value) = 0;
    virtual DWORD ReadByte(BYTE* value) = 0;
    virtual DWORD StreamSize(ULONGLONG* size) = 0;
    // The next bytes where they lie in memory, without a copy, and moves past
    // them. count: in the most wanted, out the bytes given (0 at the end).
    // 50 (not supported) from a stream whose bytes are not in memory.
    virtual DWORD View(const BYTE** data, ULONGLONG* count);
};

// A stream with a position; Read and StreamSize come from the derived class.
class CByteStream : public IByteStream {
public:
    DWORD Open() override;
    // Sets the position to 0.
    DWORD Close() override;
    DWORD GetPosition(ULONGLONG* position) override;
    // StreamSize - GetPosition.
    DWORD GetRemaining(ULONGLONG* remaining) override;
    // Adds bytes with wrap-around, so that a negative distance in two's
    // complement moves back; a result not below the size gives the size.
    DWORD Skip(ULONGLONG bytes) override;
    // 131 beyond the start.
    DWORD SkipBack(ULONGLONG bytes) override;
    DWORD ReadDWord(DWORD* value) override;
    DWORD ReadWord(WORD* value) override;
    DWORD ReadByte(BYTE* value) override;
    // SkipBack by the current position.
    DWORD Rewind();

protected:
    DWORD ReadExactly(void* buffer, ULONGLONG count);
    ULONGLONG m_position = 0;
};

// A file, opened for reading without sharing and only when it exists: a
// missing file gives 2, one held open elsewhere 32. Position, remaining
// bytes, skips, reads and size give 6 while it is not open.
class CFileByteStream : public CByteStream {
public:
    explicit CFileByteStream(LPCTSTR path = nullptr);
    ~CFileByteStream() override;
    CFileByteStream(const CFileByteStream&) = delete;
    CFileByteStream& operator=(const CFileByteStream&) = delete;

    // Opens the file and moves to the stream's position.
    DWORD Open() override;
    DWORD Close() override;
    DWORD GetPosition(ULONGLONG* position) override;
    DWORD GetRemaining(ULONGLONG* remaining) override;
    DWORD Skip(ULONGLONG bytes) override;
    DWORD SkipBack(ULONGLONG bytes) override;
    // One ReadFile of what is asked, cut to what remains.
    DWORD Read(BYTE* buffer, ULONGLONG* count) override;
    DWORD StreamSize(ULONGLONG* size) override;

    // length: in the buffer's size, out the path's length + 1.
    DWORD GetPath(LPTSTR buffer, LPDWORD length) const;
    // 170 while open.
    DWORD SetPath(LPCTSTR path);

private:
    bool IsClosedWithPath() const { return !m_path.IsEmpty() && !m_file; }

    CString m_path;
    HANDLE m_file = nullptr;
};

// Bytes in memory, its own copy or the caller's. Read and size give 87 while
// the stream is closed.
class CBufferByteStream : public CByteStream {
public:
    CBufferByteStream() = default;
    // Keeps a copy.
    CBufferByteStream(const BYTE* data, DWORD size);
    ~CBufferByteStream() override;
    CBufferByteStream(const CBufferByteStream&) = delete;
    CBufferByteStream& operator=(const CBufferByteStream&) = delete;

    // 170 while open; 14 when no copy can be made. Without copy the caller's
    // data must outlive the stream's use of it.
    DWORD SetBuffer(const BYTE* data, DWORD size, bool copy);
    DWORD GetBuffer(const BYTE** data, DWORD* size) const;

    DWORD Open() override;
    DWORD Close() override;
    DWORD Read(BYTE* buffer, ULONGLONG* count) override;
    DWORD View(const BYTE** data, ULONGLONG* count) override;
    DWORD StreamSize(ULONGLONG* size) override;

private:
    void FreeOwned();

    const BYTE* m_data = nullptr;
    DWORD m_size = 0;
    bool m_owned = false;
    bool m_open = false;
};

// Member streams (not owned) read one after the other.
class CMultipleByteStream : public CByteStream {
public:
    CMultipleByteStream() = default;
    explicit CMultipleByteStream(const std::vector<IByteStream*>& streams);

    // Open the members in order; the first failure is returned.
    DWORD Open() override;
    // Close the members in order; the first failure is returned.
    DWORD Close() override;
    // Reads on through the members until the count is reached.
    DWORD Read(BYTE* buffer, ULONGLONG* count) override;
    // The current member's next bytes, going on to the next member at the end of one.
    DWORD View(const BYTE** data, ULONGLONG* count) override;
    // Skips forward through the members.
    DWORD Skip(ULONGLONG bytes) override;
    // Moves back through the members.
    DWORD SkipBack(ULONGLONG bytes) override;
    // The sum of the members' sizes.
    DWORD StreamSize(ULONGLONG* size) override;

    // 170 while open; RemoveStream 160 for an index out of range.
    virtual DWORD AddStream(IByteStream* stream);
    virtual DWORD RemoveStream(DWORD index);
    virtual IByteStream* GetStream(DWORD index) const;
    virtual DWORD GetStreamCount() const;

    bool IsOpen() const { return m_current >= 0; }

protected:
    std::vector<IByteStream*> m_streams;
    int m_current = -1;   // -1 while closed
};
