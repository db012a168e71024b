// The portable copy's recording thumbnail: the fifth video frame, replaced
// once by the frame after the first table-of-contents entry.

#include "recording/engine/record_engine.h"

#include "foundation/controls/bitmap_resource.h"
#include "foundation/settings/app_locations.h"
#include "platform/win32/file_api.h"
#include "platform/win32/text.h"
#include "recording/engine/recording_thumbnail.h"
#include "recording/png_encoder.h"

#include <log4cxx/logger.h>
#include <memory>

namespace {

// Turns chosen frames of a recording into one PNG and remembers its path. OnVideoCallback goes by
// the frame counter and m_thumbnailDue, which WriteTocEntry also sets; a due frame is scaled,
// given a badge when the camera is on, and saved. m_thumbnailFile is shared under m_thumbnailLock
// and set only after a successful save. DeleteThumbnail puts the counter and flags back, so that
// the next recording counts from the start.
log4cxx::LoggerPtr RecordEngineThumbnailLog() { return log4cxx::Logger::getLogger("CRecordEngine"); }

// The counter's value before the frame that makes the first picture.
constexpr DWORD kThumbnailFrame = 4;
constexpr INT kBadgeMargin = 2;

} // namespace

SIZE ThumbnailSize(UINT width, UINT height)
{
    const double ratio = static_cast<double>(width) / height;
    UINT w = kThumbnailWidth, h = kThumbnailHeight;
    // Only the longer side gets its constant; the other follows the ratio. At 1600 x 900 the
    // height is kThumbnailWidth / 1.78, cut to whole pixels. A square takes the else branch.
    if (width > height)
        h = static_cast<UINT>(kThumbnailWidth / ratio);
    else
        w = static_cast<UINT>(kThumbnailHeight * ratio);
    // A very narrow strip can truncate to 0, so both sides are kept at one pixel or more.
    return SIZE{static_cast<LONG>(std::max<UINT>(w, 1)), static_cast<LONG>(std::max<UINT>(h, 1))};
}

Gdiplus::Image* CreateThumbnailImage(HBITMAP bitmap, HPALETTE palette)
{
    if (!bitmap)
        return nullptr;
    std::unique_ptr<Gdiplus::Bitmap> source(Gdiplus::Bitmap::FromHBITMAP(bitmap, palette));
    // FromHBITMAP can return an object that failed, hence the status check. The size check keeps a
    // zero height out of the division in ThumbnailSize.
    if (!source || source->GetLastStatus() != Gdiplus::Ok || source->GetWidth() == 0 || source->GetHeight() == 0)
        return nullptr;
    const SIZE size = ThumbnailSize(source->GetWidth(), source->GetHeight());
    // The new image belongs to the caller.
    return source->GetThumbnailImage(static_cast<UINT>(size.cx), static_cast<UINT>(size.cy), nullptr, nullptr);
}

bool DrawCameraBadge(Gdiplus::Image& thumbnail)
{
    QVXCtrl::QVXGDIPlus::BitmapResource badge;
    if (!badge.LoadPng(kCameraBadgeResource))
        return false;
    const INT width = static_cast<INT>(badge.bitmap->GetWidth());
    const INT height = static_cast<INT>(badge.bitmap->GetHeight());
    Gdiplus::Graphics graphics(&thumbnail);
    // Bottom right corner: a badge 16 pixels wide on a 160 pixel thumbnail starts at x = 142.
    // Passing width and height keeps the badge's pixel size whatever resolution it states.
    return graphics.DrawImage(badge.bitmap, static_cast<INT>(thumbnail.GetWidth()) - width - kBadgeMargin,
                              static_cast<INT>(thumbnail.GetHeight()) - height - kBadgeMargin, width,
                              height) == Gdiplus::Ok;
}

int CRecordEngine::OnVideoCallback(const BRSO_VIDEO_FRAME* frame)
{
    if (m_videoFrames.fetch_add(1) == kThumbnailFrame)
        m_thumbnailDue = true;
    // The frame is already counted here, and a null frame leaves the request standing for the next
    // one.
    if (m_test || m_installed || !m_thumbnailDue || !frame)
        return 1;
    std::unique_ptr<Gdiplus::Image> image(CreateThumbnailImage(frame->hBitmap, frame->hPalette));
    if (image) {
        if (m_cameraEnabled && !DrawCameraBadge(*image))
            LOG4CXX_WARN(RecordEngineThumbnailLog(), "OnVideoCallback(): The camera badge could not be drawn");
        SaveThumbnail(*image);
    } else {
        LOG4CXX_WARN(RecordEngineThumbnailLog(), "OnVideoCallback(): No thumbnail could be made of frame " << frame->dwFrame);
    }
    // Cleared after a failure too, so a request gets one attempt and is not repeated on every
    // later frame.
    m_thumbnailDue = false;
    return 1;
}

void CRecordEngine::SaveThumbnail(Gdiplus::Image& image)
{
    CLSID png{};
    if (!GetPngEncoderClsid(&png)) {
        LOG4CXX_WARN(RecordEngineThumbnailLog(), "SaveThumbnail(): No PNG encoder");
        return;
    }
    const CString file = GetThumbnailFile();
    if (image.Save(file, &png, nullptr) != Gdiplus::Ok) {
        LOG4CXX_WARN(RecordEngineThumbnailLog(), "SaveThumbnail(): Could not write " << Win32::ToUtf8(file));
        return;
    }
    std::lock_guard<std::mutex> lock(m_thumbnailLock);
    m_thumbnailFile = file;
}

void CRecordEngine::DeleteThumbnail()
{
    {
        std::lock_guard<std::mutex> lock(m_thumbnailLock);
        if (!m_thumbnailFile.IsEmpty()) {
            if (GetFileAttributesW(m_thumbnailFile) != INVALID_FILE_ATTRIBUTES)
                DeleteFileW(m_thumbnailFile);
            m_thumbnailFile.Empty();
        }
    }
    m_videoFrames = 0;
    m_contentsThumbnailTaken = false;
    m_thumbnailDue = false;
}

CString CRecordEngine::GetThumbnailPath()
{
    std::lock_guard<std::mutex> lock(m_thumbnailLock);
    return m_thumbnailFile;
}
