#pragma once
// Recorded cursor data: positions, icons, captured areas and further records
// of a screen recording by time, the cursor icon folder, and the drawing of
// the cursor into a frame.

#include "platform/gdi/gdi.h"
#include "platform/mmtypes/times.h"
#include "platform/win32/cstring.h"
#include "platform/win32/types.h"

#include <cstdint>
#include <memory>
#include <vector>

struct VIDEOINFOHEADER;
namespace Gdiplus {
class Bitmap;
}

namespace CursorData {

class CByteSource;

struct CursorClipInfo {
    std::int32_t time;
    DWORD values[2];
};
struct CursorClipInfo2 {
    std::int32_t time;
    BYTE flag;
    DWORD values[5];
};
struct CursorPos {
    std::int32_t time;
    std::int16_t x, y;
};
struct CursorActiveWnd {
    std::int32_t time;
    std::int32_t values[4];
};
struct CursorIcon {
    std::int32_t time;
    std::int32_t icon;
    std::int32_t hotspotX, hotspotY;
};
struct CursorButton {
    std::int32_t time;
    std::int32_t values[2];
    DWORD more[2];
};
struct CursorPan {
    std::int32_t time;
    std::int32_t left, top;
    std::int32_t more[2];
};
struct CursorMovieOp {
    std::int32_t time;
    DWORD values[2];
};
struct CursorCaret {
    std::int32_t time;
    std::int32_t values[4];
};
struct KeyEvent {
    std::int32_t time;
    DWORD values[6];
};

// An icon table entry, owning its icon.
struct CIcon {
    CIcon() = default;
    ~CIcon();
    CIcon(CIcon&& other) noexcept;
    CIcon& operator=(CIcon&& other) noexcept;
    CIcon(const CIcon&) = delete;
    CIcon& operator=(const CIcon&) = delete;

    HICON icon = nullptr;
    DWORD reserved[4] = {};
};

// Query times come in 100-ns units; this one stands for no time.
constexpr std::int64_t kNoTime = INT64_MIN;

class CCursorDataBase {
public:
    CCursorDataBase() = default;
    virtual ~CCursorDataBase();
    CCursorDataBase(const CCursorDataBase&) = delete;
    CCursorDataBase& operator=(const CCursorDataBase&) = delete;

    // 1 at the end of the data, 0 when the version is not readable or a read
    // failed; the records read until then stay.
    int Read(CByteSource& source);
    // The ".ico" files matching folder + "*.ico", numbered by the first digits
    // of their names.
    void LoadIcons(const CString& folder);

    // The record in force at a time in 100-ns units; null when there is none.
    const CursorPos* GetPosAt(std::int64_t time) const;
    const CursorPan* GetPanAt(std::int64_t time) const;
    // A duplicate of the icon in force (the caller destroys it) and its hot
    // spot; null when there is no record or no icon for its number.
    HICON GetIconAt(std::int64_t time, int& hotspotX, int& hotspotY) const;

    std::vector<CursorClipInfo> m_clipInfo;
    std::vector<CursorClipInfo2> m_clipInfo2;
    std::vector<CursorPos> m_positions;
    std::vector<CursorActiveWnd> m_activeWindows;
    std::vector<CursorIcon> m_iconRecords;
    std::vector<CursorButton> m_buttons;
    std::vector<CursorPan> m_pans;
    std::vector<CursorMovieOp> m_movieOps;
    std::vector<CursorCaret> m_carets;
    std::vector<KeyEvent> m_keys;
    std::vector<CIcon> m_icons;

private:
    void Clear();
    bool ReadRecord(CByteSource& source, DWORD type);
};

// Icon numbers are signed 16-bit in the records: the table's limit.
constexpr int kMaxIconEntries = 32768;

// Query time in 100-ns units to record milliseconds, saturated to 32 bits.
std::int32_t ToRecordTime(std::int64_t time);

// Opens the file for reading, denying other writers, and reads it; the icons
// are loaded in any case.
std::unique_ptr<CCursorDataBase> LoadCursorData(const CString& path, const CString& iconFolder);

// Draws icon with its hot spot at (x, y) of the frame, clipped to the frame.
void DrawCursorIcon(Gdiplus::Bitmap& frame, HICON icon, int hotspotX, int hotspotY, int x, int y);

// The cursor of a recording painted into its frames.
class CCursorOverlay {
public:
    CCursorOverlay(const CString& dataPath, const CString& iconFolder);

    // time in 100-ns units from the start of the cursor data. 24- and 32-bit
    // BI_RGB frames of either orientation are painted; others are left alone.
    void Draw(BYTE* bits, const VIDEOINFOHEADER* format, std::int64_t time) const;

    const CCursorDataBase& Data() const { return *m_data; }

private:
    std::unique_ptr<CCursorDataBase> m_data;
};

} // namespace CursorData
