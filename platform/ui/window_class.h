#pragma once
// Window classes (internal).

#include "platform/ui/ui_types.h"

#include <memory>
#include <string>
#include <vector>

namespace Ui::Detail {

struct WindowClass {
    ATOM atom = 0;
    std::wstring name;
    UINT style = 0;
    WNDPROC proc = nullptr;
    int classExtra = 0;
    int windowExtra = 0;
    HINSTANCE instance = nullptr;
    HICON icon = nullptr;
    HICON smallIcon = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
    LPCWSTR menuName = nullptr;
    bool system = false;
    int windows = 0;                        // windows using it; guarded by the UI lock
    std::vector<unsigned char> extra;       // class extra bytes
};

// By name (any case) or MAKEINTATOM; null when unknown. Takes the UI lock.
std::shared_ptr<WindowClass> FindClass(LPCWSTR nameOrAtom);

} // namespace Ui::Detail
