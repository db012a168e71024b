#pragma once
// The profile list: titles in StrCmpW order, "Upload and Decide Later" last,
// and the prompt "Select a profile..." first once it holds two items or more.

#include "platform/mfc/combo_box.h"

class COvantaSortedComboBox : public CComboBox {
public:
    // Inserts text at its sorted place and adds the prompt when needed; the
    // index text went to (CB_ERR on failure).
    virtual int AddItem(LPCTSTR text);
};
