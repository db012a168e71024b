#pragma once
// The owner-drawn list of presentations waiting for upload: a thumbnail,
// the title and details or the processing state, and edit, upload and
// remove buttons per row. Items are read from the list for every row drawn
// and every click; nothing is kept between calls.

#include "foundation/controls/bitmap_resource.h"
#include "platform/mfc/gdi_objects.h"
#include "platform/mfc/list_ctrl.h"
#include "recorder/upload/upload_list_interface.h"
#include "recorder/upload/wait_spinner.h"

#include <map>
#include <memory>

#define IDB_UPLOAD_REMOVE 20002
#define IDB_UPLOAD_MOV_VIDEO 20003
#define IDB_UPLOAD_DEFAULT_VIDEO 20007
#define IDB_UPLOAD_EDIT 20108
#define IDB_UPLOAD_UPLOAD 20109
#define IDB_UPLOAD_WARNING 679
#define IDC_UPLOAD_LIST_SPINNER 0xFFFF

class IUploadListCtrl {
public:
    virtual ~IUploadListCtrl() = default;
    virtual void OnUploadPresentation(int index) = 0;
    virtual void OnListChanged() = 0;
};

class CUploadListCtrl : public CListCtrl {
public:
    enum class Button { None, Edit, Upload, Remove };

    // Where the parts of a row lie (client coordinates).
    struct RowLayout {
        CRect thumbnail;
        CRect text;
        CRect edit;
        CRect upload;
        CRect remove;
    };

    CUploadListCtrl(IUploadList* list, IUploadListCtrl* owner, bool sameTeam);
    ~CUploadListCtrl() override;

    // After subclassing: fonts, styles, the column, the rows, the spinner and timers.
    void Init();
    // Rows again from the list, the visible part kept in place.
    void Refresh();
    // Any item in state 0 or 4.
    bool HasSubmittableItems();

    RowLayout LayoutOf(const CRect& row);
    // The button under a client point that a click would act on.
    Button ButtonAt(CPoint point, int* index = nullptr);

    // The row height of every upload list of the process (0 until measured).
    static int RowHeight();

    void DrawItem(LPDRAWITEMSTRUCT item) override;
    void MeasureItem(LPMEASUREITEMSTRUCT item) override;

protected:
    void OnPaint();
    BOOL OnEraseBkgnd(CDC* dc);
    void OnTimer(UINT_PTR id);
    void OnLButtonDown(UINT flags, CPoint point);
    BOOL OnSetCursor(CWnd* window, UINT hitTest, UINT message);
    void OnKeyDown(NMHDR* header, LRESULT* result);

    DECLARE_MESSAGE_MAP()

private:
    void EditItem(int index);
    void RemoveItem(int index);
    int TextUnit();
    Gdiplus::Image* ThumbnailOf(const CPresentation& presentation);
    void DrawImageFitted(CDC& dc, Gdiplus::Image* image, const CRect& box);
    void DrawRowText(CDC& dc, const UploadListItem& item, const RowLayout& layout);
    int DrawFileNameLine(CDC& dc, const UploadListItem& item, const RowLayout& layout);
    void DrawMessage(CDC& dc, const CString& text, COLORREF color, const RowLayout& layout);

    CFont labelFont;
    HCURSOR handCursor = nullptr;
    CWaitSpinner spinner;
    IUploadListCtrl* owner;
    bool sameTeam;
    IUploadList* list;
    QVXCtrl::QVXGDIPlus::BitmapResource defaultVideo;
    QVXCtrl::QVXGDIPlus::BitmapResource movVideo;
    QVXCtrl::QVXGDIPlus::BitmapResource warning;
    QVXCtrl::QVXGDIPlus::BitmapResource editImage;
    QVXCtrl::QVXGDIPlus::BitmapResource uploadImage;
    QVXCtrl::QVXGDIPlus::BitmapResource removeImage;
    CFont titleFont;
    CFont valueFont;
    std::map<CString, std::unique_ptr<Gdiplus::Image>> thumbnails;
    bool scrollBarShown = false;
};
