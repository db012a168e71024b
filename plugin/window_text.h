#pragma once
// Texts of the plug-in's fields: window text helpers, the characters a title
// may not hold, and the link placeholder of the results texts.

#include "platform/mfc/wnd.h"
#include "platform/win32/cstring.h"

#include <atomic>

// Nonzero while the uploader takes any character in titles; written by the
// call thread before it hands a result to the dialog, read on the editor's
// thread. Defined with the controller.
extern std::atomic<int> AllowAnyTitleCharacters;

// The twelve characters a name may not hold: string 10327 followed by "\:&".
CString InvalidNameCharacters();

CString GetWindowTextString(CWnd* control);
BOOL IsWindowTextEmpty(CWnd* control);

// Deletes every invalid name character unless AllowAnyTitleCharacters is set;
// TRUE when it deleted one.
BOOL RemoveInvalidNameCharacters(CString& text);

// Deletes every occurrence of c; TRUE when there was one.
BOOL RemoveCharacter(CString& text, wchar_t c);

// Replaces every "<LINK>" in text by link (null reads as empty); the number of
// replacements.
int ReplaceLinkPlaceholder(CStringA& text, const char* link);
