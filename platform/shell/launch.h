#pragma once
// Starting programs and opening files and addresses, never through a shell:
// a program gets its arguments as a vector, a file or URL goes to xdg-open as
// one argument. Tests record launches instead (Win32::LaunchRecorder).

#include "platform/win32/types.h"

#include <memory>
#include <string>
#include <vector>

using HWND = struct HWND__*;

// ShellExecuteW's failure codes (a result of 32 or below).
#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_SHARE 26
#define SE_ERR_ASSOCINCOMPLETE 27
#define SE_ERR_DDETIMEOUT 28
#define SE_ERR_DDEFAIL 29
#define SE_ERR_DDEBUSY 30
#define SE_ERR_NOASSOC 31
#define SE_ERR_DLLNOTFOUND 32

// The verb null or "open" (or "explore" for a folder):
// - a URL ("scheme:..."), or an existing file that is no program, is opened
//   with xdg-open; parameters are not passed on;
// - a program (an executable file, or a bare name found on PATH) runs with
//   parameters split by the command-line rules (CommandLineToArgvW) in
//   directory (null: the current one).
// Returns a value above 32 on success, else SE_ERR_FNF for a missing file,
// SE_ERR_NOASSOC for another verb or when nothing can open the file, or the
// code xdg-open's exit status stands for (1 ERROR_BAD_FORMAT, 2 SE_ERR_FNF,
// 3 SE_ERR_NOASSOC, 4 SE_ERR_ACCESSDENIED). xdg-open is waited for a few
// seconds; one still running then counts as a success. The show command is
// kept for the record only.
HINSTANCE ShellExecuteW(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                        INT showCommand);
inline HINSTANCE ShellExecute(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                              INT showCommand)
{
    return ShellExecuteW(owner, verb, file, parameters, directory, showCommand);
}

namespace Win32 {

// Starts program (a path, or a bare name looked up on PATH) with the
// arguments, each passed exactly as given. WinExec's result codes: 33 on
// success, ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_BAD_FORMAT (not
// a program), ERROR_ACCESS_DENIED, or 0 when the system is out of resources.
UINT StartProgram(const std::wstring& program, const std::vector<std::wstring>& arguments, int showCommand);

// One launch as a recorder saw it.
struct Launch {
    std::wstring program;                  // "xdg-open" for a file or URL
    std::vector<std::wstring> arguments;   // the program's own arguments
    std::wstring directory;
    int showCommand = 0;
    UINT_PTR answer = 0;                   // what the call returned
};

// While one lives, ShellExecuteW and StartProgram start nothing: each launch
// is recorded and answered from the script (the result code the call
// returns), 42 once the script is used up. Decisions made before a launch
// (a missing file, an unknown verb) still answer without a record.
class LaunchRecorder {
public:
    LaunchRecorder();
    ~LaunchRecorder();
    LaunchRecorder(const LaunchRecorder&) = delete;
    LaunchRecorder& operator=(const LaunchRecorder&) = delete;

    // Answers the next unanswered launch with code.
    LaunchRecorder& Answer(UINT_PTR code);
    std::vector<Launch> Launches() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace Win32
