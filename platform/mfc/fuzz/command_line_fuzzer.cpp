// Arbitrary bytes as UTF-16LE text of a program's command line after its
// name: split by the command-line rules and parsed as the program's
// arguments. Whatever the text, the record stays one the program can act on.

#include "platform/mfc/command_line_info.h"
#include "platform/mfc/win_app.h"
#include "platform/win32/process_info.h"
#include "platform/win32/text.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static CWinApp app(L"Command Line Fuzz");
    const CString text = Win32::FromUtf16LeBytes(data, size);
    std::vector<std::wstring> arguments = Win32::SplitCommandLine(L"VorlaneRecorder " + std::wstring(text.GetString()));
    Win32::SetProgramArguments(arguments);

    CCommandLineInfo info;
    app.ParseCommandLine(info);
    Win32::ResetProgramArguments();

    switch (info.m_nShellCommand) {
    case CCommandLineInfo::FileNew:
    case CCommandLineInfo::FileOpen:
    case CCommandLineInfo::FilePrint:
    case CCommandLineInfo::FilePrintTo:
    case CCommandLineInfo::FileDDE:
    case CCommandLineInfo::AppRegister:
    case CCommandLineInfo::AppUnregister:
    case CCommandLineInfo::RestartByRestartManager:
        break;
    default:
        __builtin_trap();
    }
    if (arguments.size() > 1 && info.m_bShowSplash != !(info.m_bRunEmbedded || info.m_bRunAutomated))
        __builtin_trap();
    // Every text kept is one of the arguments as given.
    for (const CString* kept : {&info.m_strFileName, &info.m_strPrinterName, &info.m_strDriverName,
                                &info.m_strPortName, &info.m_strRestartIdentifier}) {
        if (kept->IsEmpty())
            continue;
        bool found = false;
        for (std::size_t i = 1; i < arguments.size() && !found; ++i)
            found = arguments[i] == kept->GetString();
        if (!found)
            __builtin_trap();
    }
    return 0;
}
