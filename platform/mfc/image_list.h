/*
 * Declares a wrapper whose only state is one image list handle. An object starts empty, gets its
 * list from Create or Attach and then works on images by index.
 */
#pragma once
// The framework's image list: owns an HIMAGELIST and destroys it with itself.

#include "platform/gdi/gdi.h"
#include "platform/mfc/geometry.h"
#include "platform/mfc/object.h"

class CBitmap;
class CDC;

class CImageList : public CObject {
    DECLARE_DYNAMIC(CImageList)
public:
    CImageList() = default;
    ~CImageList() override;
    // A copy would hold the same handle, and both objects would destroy it.
    CImageList(const CImageList&) = delete;
    CImageList& operator=(const CImageList&) = delete;

    HIMAGELIST m_hImageList = nullptr;

    operator HIMAGELIST() const { return m_hImageList; }
    HIMAGELIST GetSafeHandle() const { return m_hImageList; }
    BOOL Create(int width, int height, UINT flags, int initial, int grow);
    // On TRUE this object owns the list; on FALSE it still belongs to the caller.
    BOOL Attach(HIMAGELIST list);
    HIMAGELIST Detach();
    BOOL DeleteImageList();

    int GetImageCount() const;
    BOOL SetImageCount(UINT count);
    // The new image's index, -1 on failure.
    int Add(HICON icon);
    int Add(CBitmap* image, CBitmap* mask);
    int Add(CBitmap* image, COLORREF maskColor);
    // index -1 appends.
    int Replace(int index, HICON icon);
    // Later images move down by one, so indexes kept elsewhere must be adjusted.
    BOOL Remove(int index);
    // The icon is a new one, which the caller has to destroy.
    HICON ExtractIcon(int index);
    BOOL GetImageInfo(int index, IMAGEINFO* info) const;
    COLORREF SetBkColor(COLORREF color);
    COLORREF GetBkColor() const;
    BOOL Draw(CDC* dc, int index, POINT point, UINT style);
    BOOL DrawEx(CDC* dc, int index, POINT point, SIZE size, COLORREF background, COLORREF foreground, UINT style);
};
