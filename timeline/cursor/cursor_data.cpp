/*
 * Parses a recorded cursor file into one array per record type and answers which record is in
 * force at a given time. The file starts with a 12-byte header that points to the first of a chain
 * of blocks; Read walks the chain and ReadRecord decodes one record at a time into its array.
 * Lookups run a binary search over those arrays, which keep file order, so they need records in
 * rising time. Icons come from a separate folder into a table indexed by icon number. Read empties
 * that table too, so LoadIcons has to follow it, as in LoadCursorData.
 */
#include "timeline/cursor/cursor_data.h"

#include "timeline/cursor/byte_source.h"

#include "platform/ui/message_box.h"
#include "platform/ui/pictures.h"
#include "platform/win32/file_api.h"
#include "platform/win32/handle.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <cstring>
#include <cwctype>

namespace CursorData {

namespace {

log4cxx::LoggerPtr CursorDataLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("CursorData");
    return logger;
}

constexpr std::size_t kFileHeaderBytes = 12;
constexpr std::size_t kBlockHeaderBytes = 16;
constexpr DWORD kHighestVersion = 3;
const wchar_t kRelativeWarning[] = L"Warning -- cursor data in this file uses relative coordinates!!";

// Assembles little-endian bytes one by one, so p needs no alignment; type 203 has its values at
// offsets 1, 5, 9, 13 and 17.
std::uint32_t U32(const BYTE* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::int32_t I32(const BYTE* p) { return static_cast<std::int32_t>(U32(p)); }
// The conversion to 16 bits brings back the sign: bytes D8 FF give 0xFFD8, which is -40.
std::int16_t I16(const BYTE* p) { return static_cast<std::int16_t>(p[0] | p[1] << 8); }

// Turns a short read into a failure; a source reports it as success with fewer bytes.
bool ReadExactly(CByteSource& source, BYTE* buffer, std::size_t count)
{
    std::size_t read = 0;
    return source.Read(buffer, count, read) && read == count;
}

// The first record in force at ms: the last whose time is not after it, or
// the first when all are after it.
template <typename Record>
const Record* InForce(const std::vector<Record>& records, std::int64_t time)
{
    if (records.empty())
        return nullptr;
    const std::int32_t ms = ToRecordTime(time);
    // Finds the first record later than ms and steps back one, so of several records with equal
    // times the last wins. With times 0, 1000 and 2000, ms 1500 stops at 2000 and yields the
    // record of 1000.
    auto after = std::upper_bound(records.begin(), records.end(), ms,
                                  [](std::int32_t t, const Record& r) { return t < r.time; });
    return after == records.begin() ? &records.front() : &*(after - 1);
}

// The first run of decimal digits of a name, saturated; 0 without digits.
std::int64_t IconNumber(const wchar_t* name)
{
    while (*name != L'\0' && !(*name >= L'0' && *name <= L'9'))
        ++name;
    std::int64_t number = 0;
    // The cap of 2^40 keeps number * 10 from overflowing on a long run of digits, yet stays far
    // above kMaxIconEntries, so LoadIcons still rejects such a name. "cur12.ico" gives 12.
    for (; *name >= L'0' && *name <= L'9'; ++name)
        number = std::min<std::int64_t>(number * 10 + (*name - L'0'), std::int64_t{1} << 40);
    return number;
}

} // namespace

std::int32_t ToRecordTime(std::int64_t time)
{
    // No record time can be lower, so a lookup without a time lands on the first record, unless
    // records carry this very value.
    if (time == kNoTime)
        return INT32_MIN;
    // The division truncates toward zero, so -19999 becomes -1 and -1 becomes 0. Clamping in 64
    // bits first keeps the cast from wrapping.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(time / 10000, INT32_MIN, INT32_MAX));
}

CIcon::~CIcon()
{
    if (icon != nullptr)
        DestroyIcon(icon);
}

CIcon::CIcon(CIcon&& other) noexcept : icon(other.icon)
{
    // Without this, the destructor of other would destroy the handle now held here.
    other.icon = nullptr;
}

CIcon& CIcon::operator=(CIcon&& other) noexcept
{
    if (this != &other) {
        // Frees the icon being replaced, as when LoadIcons meets a second file with the same
        // number. Self-assignment is excluded above, since it would destroy the handle it is meant
        // to keep.
        if (icon != nullptr)
            DestroyIcon(icon);
        icon = other.icon;
        other.icon = nullptr;
    }
    return *this;
}

CCursorDataBase::~CCursorDataBase() = default;

void CCursorDataBase::Clear()
{
    m_clipInfo.clear();
    m_clipInfo2.clear();
    m_positions.clear();
    m_activeWindows.clear();
    m_iconRecords.clear();
    m_buttons.clear();
    m_pans.clear();
    m_movieOps.clear();
    m_carets.clear();
    m_keys.clear();
    m_icons.clear();
}

// A record starts with a 4-byte time; the type, which comes from the block header, fixes the
// length of the rest. Nothing is appended until the whole payload is in, so a record cut short
// leaves the arrays as they were.
bool CCursorDataBase::ReadRecord(CByteSource& source, DWORD type)
{
    // The largest record, type 301, takes 4 + 24 = 28 bytes. A new type with a longer payload
    // needs a larger buffer.
    BYTE b[32];
    if (!ReadExactly(source, b, 4))
        return false;
    const std::int32_t time = I32(b);
    BYTE* p = b + 4;
    auto payload = [&](std::size_t bytes) { return ReadExactly(source, p, bytes); };
    switch (type) {
    case 1:
        if (!payload(8))
            return false;
        m_pans.push_back({time, I16(p), I16(p + 2), {I16(p + 4), I16(p + 6)}});
        return true;
    case 2:
        if (!payload(8))
            return false;
        m_activeWindows.push_back({time, {I16(p), I16(p + 2), I16(p + 4), I16(p + 6)}});
        return true;
    case 3:
        if (!payload(6))
            return false;
        m_iconRecords.push_back({time, I16(p), I16(p + 2), I16(p + 4)});
        return true;
    case 4:
        if (!payload(8))
            return false;
        m_movieOps.push_back({time, {U32(p), U32(p + 4)}});
        return true;
    case 5:
        if (!payload(8))
            return false;
        m_carets.push_back({time, {I16(p), I16(p + 2), I16(p + 4), I16(p + 6)}});
        return true;
    case 200:
        if (!payload(4))
            return false;
        m_positions.push_back({time, I16(p), I16(p + 2)});
        return true;
    case 201:
        if (!payload(12))
            return false;
        m_buttons.push_back({time, {I16(p), I16(p + 2)}, {U32(p + 4), U32(p + 8)}});
        return true;
    case 202:
        if (!payload(8))
            return false;
        m_clipInfo.push_back({time, {U32(p), U32(p + 4)}});
        return true;
    case 203:
        // One flag byte and five 4-byte values: 1 + 20.
        if (!payload(21))
            return false;
        m_clipInfo2.push_back({time, p[0], {U32(p + 1), U32(p + 5), U32(p + 9), U32(p + 13), U32(p + 17)}});
        return true;
    case 301:
        if (!payload(24))
            return false;
        m_keys.push_back({time, {U32(p), U32(p + 4), U32(p + 8), U32(p + 12), U32(p + 16), U32(p + 20)}});
        return true;
    default:
        return true; // a record of another type is its time alone
    }
}

int CCursorDataBase::Read(CByteSource& source)
{
    Clear();
    BYTE header[kBlockHeaderBytes];
    if (!ReadExactly(source, header, kFileHeaderBytes)) {
        LOG4CXX_WARN(CursorDataLog(), "Read(): the file header is cut short");
        return 0;
    }
    const DWORD version = U32(header + 4);
    const std::uint64_t firstBlock = U32(header + 8);
    // Compared as unsigned, so 0x80000000 counts as too high and not as negative.
    if (version > kHighestVersion) {
        LOG4CXX_WARN(CursorDataLog(), "Read(): version " << version << " is not readable");
        return 0;
    }
    if (version == 1) {
        LOG4CXX_WARN(CursorDataLog(), "Read(): the cursor data uses relative coordinates");
        // Holds up the read until the box is dismissed; the coordinates are then stored as they
        // are in the file.
        MessageBoxW(nullptr, kRelativeWarning, nullptr, MB_OK);
    }
    std::uint64_t next = firstBlock;
    for (;;) {
        // A block may start exactly at the end: the header read then yields 0 bytes and the walk
        // ends normally below.
        if (next > source.Size() || !source.Seek(next)) {
            LOG4CXX_WARN(CursorDataLog(), "Read(): a block at " << next << " lies beyond the end (" << source.Size() << ")");
            return 0;
        }
        std::size_t read = 0;
        if (!source.Read(header, kBlockHeaderBytes, read)) {
            LOG4CXX_WARN(CursorDataLog(), "Read(): a block header at " << next << " cannot be read");
            return 0;
        }
        // Tested before the byte count, so a partial header at the end counts as the end of the
        // data. So does a full header that ends there, whatever its count says. A short read
        // anywhere else is a failure.
        if (source.Position() >= source.Size())
            return 1;
        if (read != kBlockHeaderBytes)
            return 0;
        const std::int32_t length = I32(header);
        const DWORD type = U32(header + 4);
        const std::int32_t count = I32(header + 12);
        const std::uint64_t recordsStart = next + kBlockHeaderBytes;
        // A zero or negative count reads nothing. A count that is too large ends at the first
        // record that does not fit, so the data bounds the loop.
        for (std::int32_t i = 0; i < count; ++i) {
            if (!ReadRecord(source, type)) {
                LOG4CXX_WARN(CursorDataLog(), "Read(): record " << i << " of " << count << " of type " << type
                                       << " at block " << next << " is cut short");
                return 0;
            }
        }
        // A negative length would lead back to this block or before it.
        if (length < 0) {
            LOG4CXX_WARN(CursorDataLog(), "Read(): block at " << next << " has a negative length " << length);
            return 0;
        }
        // The length runs from the end of the block header and alone decides where the next block
        // starts, so padding after the records is skipped. A block at 12 with length 16 leads to
        // 12 + 16 + 16 = 44. Even a length of 0 moves on by 16 bytes, which keeps the walk from
        // circling.
        next = recordsStart + static_cast<std::uint64_t>(length);
    }
}

void CCursorDataBase::LoadIcons(const CString& folder)
{
    m_icons.clear();
    // Plain joining, here and for each file path below, so folder has to end with its separator.
    const CString pattern = folder + L"*.ico";
    WIN32_FIND_DATAW found{};
    HANDLE listing = FindFirstFileW(pattern.GetString(), &found);
    if (listing == INVALID_HANDLE_VALUE)
        return;
    do {
        // In a do-while, continue goes to the FindNextFileW condition, so a skipped entry still
        // moves the listing on.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        const std::int64_t number = IconNumber(found.cFileName);
        if (number >= kMaxIconEntries) {
            LOG4CXX_WARN(CursorDataLog(), "LoadIcons(): \"" << Win32::ToUtf8(found.cFileName) << "\" has icon number "
                                   << number << ", beyond " << (kMaxIconEntries - 1) << "; skipped");
            continue;
        }
        const CString path = folder + found.cFileName;
        // With both sizes 0 and no LR_DEFAULTSIZE, the icon keeps the size it has in the file.
        auto* loaded = static_cast<HICON>(LoadImage(nullptr, path.GetString(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE));
        if (loaded == nullptr)
            LOG4CXX_WARN(CursorDataLog(), "LoadIcons(): \"" << Win32::ToUtf8(path) << "\" holds no icon");
        const auto index = static_cast<std::size_t>(number);
        // Numbers that no file has become entries with a null icon: a lone "4.ico" makes five
        // entries.
        if (m_icons.size() <= index)
            m_icons.resize(index + 1);
        CIcon entry;
        // The table owns a copy, and the loaded handle is destroyed below. A file without an icon
        // still writes its entry, as null, and so removes an icon that an earlier file put there.
        entry.icon = loaded != nullptr ? CopyIcon(loaded) : nullptr;
        m_icons[index] = std::move(entry);
        if (loaded != nullptr)
            DestroyIcon(loaded);
    } while (FindNextFileW(listing, &found));
    FindClose(listing);
}

const CursorPos* CCursorDataBase::GetPosAt(std::int64_t time) const
{
    return InForce(m_positions, time);
}

const CursorPan* CCursorDataBase::GetPanAt(std::int64_t time) const
{
    return InForce(m_pans, time);
}

HICON CCursorDataBase::GetIconAt(std::int64_t time, int& hotspotX, int& hotspotY) const
{
    const CursorIcon* record = InForce(m_iconRecords, time);
    // The number comes from the file and may be negative or beyond the table; both mean no icon.
    // On these early returns the hot spot arguments stay untouched.
    if (record == nullptr || record->icon < 0 || static_cast<std::size_t>(record->icon) >= m_icons.size())
        return nullptr;
    const HICON icon = m_icons[static_cast<std::size_t>(record->icon)].icon;
    if (icon == nullptr)
        return nullptr;
    hotspotX = record->hotspotX;
    hotspotY = record->hotspotY;
    return CopyIcon(icon);
}

// The result is not null even on failure: a file that cannot be opened gives empty arrays, and one
// that is damaged gives the records before the fault.
std::unique_ptr<CCursorDataBase> LoadCursorData(const CString& path, const CString& iconFolder)
{
    auto data = std::make_unique<CCursorDataBase>();
    HANDLE file = CreateFileW(path.GetString(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CFileByteSource source(file);
        if (data->Read(source) == 0)
            LOG4CXX_WARN(CursorDataLog(), "LoadCursorData(): \"" << Win32::ToUtf8(path) << "\" was not read to its end");
        CloseHandle(file);
    } else {
        LOG4CXX_WARN(CursorDataLog(), "LoadCursorData(): \"" << Win32::ToUtf8(path) << "\" cannot be opened (error "
                               << GetLastError() << ")");
    }
    data->LoadIcons(iconFolder);
    return data;
}

} // namespace CursorData
