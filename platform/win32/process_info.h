#pragma once
// The process itself: its priority class, its command line, its environment
// block, and vectored exception handlers over the fault signals.

#include "platform/win32/types.h"

#include <string>
#include <vector>

// The pseudo handle of the calling process; it needs no CloseHandle.
HANDLE GetCurrentProcess();

// Priority classes map to nice values: idle 19, below normal 5, normal 0,
// above normal -5, high -10, realtime -20 (values below the current one need
// the right to raise priority; otherwise ERROR_ACCESS_DENIED). Set at the
// start of a program, before other threads exist: threads inherit the value.
#define IDLE_PRIORITY_CLASS 0x00000040u
#define BELOW_NORMAL_PRIORITY_CLASS 0x00004000u
#define NORMAL_PRIORITY_CLASS 0x00000020u
#define ABOVE_NORMAL_PRIORITY_CLASS 0x00008000u
#define HIGH_PRIORITY_CLASS 0x00000080u
#define REALTIME_PRIORITY_CLASS 0x00000100u

// Only the calling process (GetCurrentProcess); other handles give
// ERROR_INVALID_HANDLE, unknown classes ERROR_INVALID_PARAMETER.
BOOL SetPriorityClass(HANDLE process, DWORD priorityClass);
// The class whose nice value is nearest the calling thread's; 0 on failure.
DWORD GetPriorityClass(HANDLE process);

// The program's arguments joined into one command line, each quoted where
// CommandLineToArgvW needs it to read it back unchanged.
LPWSTR GetCommandLineW();
inline LPWSTR GetCommandLine() { return GetCommandLineW(); }

// Splits a command line by the Windows rules: arguments are separated by
// blanks and tabs; double quotes group; 2n backslashes before a quote give n
// backslashes and the quote acts, 2n+1 give n and a literal quote; a doubled
// quote inside quotes is a literal one; the first argument (the program) ends
// at the first blank or its closing quote, backslashes in it are literal.
// An empty line gives the program's path alone. The array and its texts are
// one block to release with LocalFree. Null with ERROR_INVALID_PARAMETER
// when numArgs is null.
LPWSTR* CommandLineToArgvW(LPCWSTR commandLine, int* numArgs);

namespace Win32 {
// A command line split by the command-line rules (CommandLineToArgvW), the
// program first. An empty line gives nothing.
std::vector<std::wstring> SplitCommandLine(const std::wstring& line);

// The program's arguments as the C runtime hands them to a program's entry
// (__argc, __wargv): the program first, then each argument. By default the
// process's own command line split by the command-line rules; a host that
// runs a program's entry in-process with other arguments sets them.
std::vector<std::wstring> ProgramArguments();
void SetProgramArguments(std::vector<std::wstring> arguments);
// Back to the process's own command line.
void ResetProgramArguments();
} // namespace Win32

// The environment as one block of "NAME=VALUE" entries, each ended by a NUL,
// the block by a second NUL. Released with FreeEnvironmentStringsW.
LPWSTR GetEnvironmentStringsW();
inline LPWSTR GetEnvironmentStrings() { return GetEnvironmentStringsW(); }
BOOL FreeEnvironmentStringsW(LPWSTR block);

// Vectored exception handlers run in a handler of SIGSEGV, SIGBUS, SIGILL and
// SIGFPE, so they may call only async-signal-safe functions. A fault is
// reported as EXCEPTION_ACCESS_VIOLATION (SIGSEGV), EXCEPTION_IN_PAGE_ERROR
// (SIGBUS), EXCEPTION_ILLEGAL_INSTRUCTION (SIGILL) or
// EXCEPTION_INT_DIVIDE_BY_ZERO (SIGFPE). A fault cannot be repaired here:
// after the handlers have run the signal takes its default action (the
// process ends) whatever they return.
#define EXCEPTION_ACCESS_VIOLATION 0xC0000005u
#define EXCEPTION_IN_PAGE_ERROR 0xC0000006u
#define EXCEPTION_ILLEGAL_INSTRUCTION 0xC000001Du
#define EXCEPTION_INT_DIVIDE_BY_ZERO 0xC0000094u

#define EXCEPTION_CONTINUE_SEARCH 0
#define EXCEPTION_EXECUTE_HANDLER 1
#define EXCEPTION_CONTINUE_EXECUTION (-1)

#define EXCEPTION_MAXIMUM_PARAMETERS 15

struct EXCEPTION_RECORD {
    DWORD ExceptionCode;
    DWORD ExceptionFlags;
    EXCEPTION_RECORD* ExceptionRecord;
    PVOID ExceptionAddress;
    DWORD NumberParameters;
    ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
};
using PEXCEPTION_RECORD = EXCEPTION_RECORD*;

struct EXCEPTION_POINTERS {
    PEXCEPTION_RECORD ExceptionRecord;
    PVOID ContextRecord; // the signal's ucontext_t
};
using PEXCEPTION_POINTERS = EXCEPTION_POINTERS*;

using PVECTORED_EXCEPTION_HANDLER = LONG (*)(PEXCEPTION_POINTERS exceptionInfo);

// first: called before the handlers added earlier. Returns a handle for
// RemoveVectoredExceptionHandler; null when no more can be added (16).
PVOID AddVectoredExceptionHandler(ULONG first, PVECTORED_EXCEPTION_HANDLER handler);
ULONG RemoveVectoredExceptionHandler(PVOID handle);
