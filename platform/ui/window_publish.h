#pragma once
// The published window table: what other processes of the account may know
// of this process's top-level windows (internal).
//
// Each process keeps "<slot>.windows" in the ui run folder: class, title,
// owner, visibility, iconic state, z-order stamp and thread of every top-level
// window. It is written whole to a temporary file and renamed into place, so a
// reader always sees one complete version; a reader checks that the file is
// the account's and names the live process of its slot, and ignores it
// otherwise.

#include "platform/ui/ui_process_table.h"
#include "platform/ui/ui_types.h"

#include <optional>
#include <string>
#include <vector>

namespace Ui::Detail {

struct PublishedWindow {
    HWND handle = nullptr;
    HWND owner = nullptr;
    HWND lastActivePopup = nullptr;
    DWORD threadId = 0;
    DWORD processId = 0;
    bool visible = false;
    bool iconic = false;
    bool topmost = false;
    bool disabled = false;
    ULONGLONG zStamp = 0;
    std::wstring className;
    std::wstring title;
};

std::string PublishedTableName(unsigned slot);

// A monotonic time in nanoseconds, the same in every process.
ULONGLONG ZStampNow();

// Rewrites this process's table when its top-level windows changed. Call
// without the UI lock.
void PublishWindows();

// The table of a live process; empty when it is missing, damaged or not its own.
std::vector<PublishedWindow> ReadPublished(const ProcessEntry& process);
// Decodes a table; false when it is damaged (exposed for tests).
bool DecodePublished(const std::string& bytes, const ProcessEntry& process, std::vector<PublishedWindow>* windows);

// Every top-level window of the account's desktop, this process's included,
// from the top of the z-order (topmost windows first).
std::vector<PublishedWindow> DesktopWindows();
// A top-level window of another live process, as published.
std::optional<PublishedWindow> FindPublished(HWND handle);

} // namespace Ui::Detail
