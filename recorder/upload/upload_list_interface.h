#pragma once
// A list of upload items as the upload list control drives it.

#include "recorder/upload/upload_list.h"

#include <vector>

class IUploadList {
public:
    virtual ~IUploadList() = default;
    // Replaces out's content with copies of all items, in list order.
    virtual void GetPresentations(std::vector<UploadListItem>& out) = 0;
    // False when the index is out of range.
    virtual bool GetPresentation(int index, UploadListItem& out) = 0;
    // Replaces the item's presentation and its presenter's full name, and saves.
    virtual void SetPresentation(int index, CPresentation presentation, CString fullName) = 0;
    // Removes the item with the files the list owns, and saves; false when out of range.
    virtual bool RemovePresentation(int index) = 0;
};
