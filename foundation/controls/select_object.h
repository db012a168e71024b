#pragma once
// A scope guard for a GDI object selected into a DC: the object that was
// selected before comes back when the guard goes.

#include "platform/gdi/gdi_types.h"

namespace QVXCtrl::QVXGDI {

class SelectObject {
public:
    // Selects object into dc; a null dc or object selects nothing.
    SelectObject(HDC dc, HGDIOBJ object);
    virtual ~SelectObject();
    SelectObject(const SelectObject&) = delete;
    SelectObject& operator=(const SelectObject&) = delete;

    HGDIOBJ previous = nullptr;
    HDC dc = nullptr;
};

} // namespace QVXCtrl::QVXGDI
