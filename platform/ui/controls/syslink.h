#pragma once
// The link control "SysLink": text with <a> links; a click on a link or
// Enter on the focused control tells the parent (NM_CLICK, NM_RETURN).

#include "platform/ui/controls/control_constants.h"
#include "platform/ui/ui_types.h"

#include <string>
#include <vector>

#ifndef WC_LINK
#define WC_LINK L"SysLink"
#define MAX_LINKID_TEXT 48
#define L_MAX_URL_LENGTH (2048 + 32 + 4)
#define LIF_ITEMINDEX 0x00000001u
#define LIS_FOCUSED 0x00000001u
#define LIS_ENABLED 0x00000002u

struct LITEM {
    UINT mask;
    int iLink;
    UINT state;
    UINT stateMask;
    WCHAR szID[MAX_LINKID_TEXT];
    WCHAR szUrl[L_MAX_URL_LENGTH];
};

struct NMLINK {
    NMHDR hdr;
    LITEM item;
};
#endif

namespace Ui::Controls {

ATOM RegisterSysLinkClass();

// The markup split into the text shown and its links.
struct LinkMarkup {
    struct Link {
        std::size_t begin = 0; // in text
        std::size_t end = 0;
        std::wstring id;
        std::wstring url;
    };
    std::wstring text;
    std::vector<Link> links;
};
// Attributes href and id in either quotes; an <a> never closed runs to the end.
LinkMarkup ParseLinkMarkup(const std::wstring& markup);

} // namespace Ui::Controls
