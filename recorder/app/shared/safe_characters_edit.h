#pragma once
// An edit that removes control characters as they are typed or pasted and
// says so in a balloon.

#include "platform/mfc/edit.h"

class CSafeCharactersEdit : public CEdit {
public:
    // The text without the characters 1 to 31 and 127; removedAt receives
    // the position of the last one removed (-1 when none was).
    static CString RemoveControlCharacters(const CString& text, int& removedAt);

protected:
    // Cleans the text, then says so in a warning balloon.
    void OnUpdate();
    void OnKillFocus();

    DECLARE_MESSAGE_MAP()
};
