#pragma once
// The progress window of the shell's file copy (SHFileOperationW's FO_COPY
// without FOF_SILENT): a dialog captioned with the operation's progress
// title, one progress bar for the whole operation and a Cancel button. It
// installs itself when this library is loaded.
//
// The copy runs on a thread of its own while the calling thread serves its
// messages with the owner disabled, as under a modal dialog; the copying
// thread posts its progress to the window and reads the Cancel.

// The dialog's controls: the bar (range 0-1000 of the operation's bytes) and
// the Cancel button (IDCANCEL).
#define IDC_COPY_PROGRESS_BAR 1001

namespace Shell {

// Makes sure the progress window is installed (it is once the library loads;
// callers that reach it only through SHFileOperationW call this to keep the
// library linked).
void InstallCopyProgressWindow();

} // namespace Shell
