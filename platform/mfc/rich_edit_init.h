#pragma once
// The framework's rich-edit support: the module of the rich edit control
// ("msftedit.dll", class MSFTEDIT_CLASS) loaded for the life of the process,
// so that dialogs and windows can create the control.

#include "platform/win32/types.h"

// TRUE once the module is loaded and its window class registered; later
// calls load nothing more.
BOOL AfxInitRichEdit2();
