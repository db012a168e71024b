#pragma once
// An image list that can turn icons grey for disabled buttons.

#include "platform/gdi/gdi.h"
#include "platform/mfc/image_list.h"

namespace QVXCtrl {

class QVXImageList : public CImageList {
    DECLARE_DYNAMIC(QVXImageList)
public:
    // Appends icon resource id of the application's resource module, loaded
    // at width x height, greyed with MakeGrayIcon when grey is set. The new
    // image's index, -1 on failure.
    int AddIcon(UINT id, int width, int height, BOOL grey);
    // A new grey icon with the given icon's mask and hot spot, or null.
    // 32-bpp icons: grey = trunc(0.299 R + 0.587 G + 0.114 B) and a third of
    // the alpha. Others: black stays black, every other colour a light grey.
    static HICON MakeGrayIcon(HICON icon);
};

} // namespace QVXCtrl
