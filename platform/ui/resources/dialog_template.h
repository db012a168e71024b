#pragma once
// Dialog templates as C++ tables. A template is a DLGTEMPLATE value (the
// dialog's style, rectangle in dialog units, caption, font and items); the
// resource-statement helpers of dialog_statements.h build it with the resource
// compiler's default styles. A static Ui::DialogResource puts a template into
// its module's resource table as type RT_DIALOG, where CreateDialogParam,
// DialogBoxParam and the framework's CDialog find it; LockResource of it gives
// the const DLGTEMPLATE*.

#include "platform/win32/types.h"

#include <string>
#include <vector>

namespace Ui {

// One control of a template. id -1 is IDC_STATIC.
struct DialogItem {
    DWORD style = 0;
    DWORD exStyle = 0;
    short x = 0;
    short y = 0;
    short cx = 0;
    short cy = 0;
    int id = 0;
    std::wstring windowClass;
    std::wstring text;
    // A resource id given as the text (an icon or bitmap of a picture
    // static); 0 when the text is a text.
    WORD textId = 0;
};

struct DialogTemplate {
    DWORD style = 0;
    DWORD exStyle = 0;
    short x = 0;
    short y = 0;
    short cx = 0;
    short cy = 0;
    std::wstring caption;
    std::wstring windowClass;   // empty: "#32770"
    std::wstring menu;
    // The font, used when style has DS_SETFONT (or DS_SHELLFONT).
    WORD pointSize = 0;
    WORD weight = 0;
    BYTE italic = 0;
    BYTE charSet = 1;
    std::wstring typeface;
    std::vector<DialogItem> items;
};

// Registers a template under its module (the module that holds the object).
class DialogResource {
public:
    DialogResource(UINT id, DialogTemplate dialog);
    DialogResource(const wchar_t* name, DialogTemplate dialog);
    const DialogTemplate& Template() const { return *m_template; }

private:
    const DialogTemplate* m_template;
};

} // namespace Ui

using DLGTEMPLATE = Ui::DialogTemplate;
using LPDLGTEMPLATE = DLGTEMPLATE*;
using LPCDLGTEMPLATE = const DLGTEMPLATE*;
using DLGITEMTEMPLATE = Ui::DialogItem;
