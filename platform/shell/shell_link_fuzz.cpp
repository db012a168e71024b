// libFuzzer target for link files: any bytes loaded by the link object; a
// link it takes answers every getter into short and long buffers, and saved
// again it loads back to the same path and arguments.

#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/com/comptr.h"
#include "platform/shell/shell_links.h"
#include "platform/win32/text.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// The scratch files go to the folder named by VORLANE_ROOT, or to /tmp when it is unset.
std::wstring Folder()
{
    const char* root = std::getenv("VORLANE_ROOT");
    return Win32::WideFromUtf8(root ? root : "/tmp");
}

struct Texts {
    std::wstring path, arguments;
};

// Calls the getters for their effect on memory as well as their result. Only the path and
// arguments from the large buffer are kept for comparison; a text over 1023 characters is cut the
// same way on both reads.
Texts Read(IShellLinkW* link)
{
    // Room for seven characters and the terminator, so ordinary texts take the truncating path.
    wchar_t small[8];
    wchar_t large[1024];
    Texts texts;
    if (SUCCEEDED(link->GetPath(large, 1024, nullptr, 0)))
        texts.path = large;
    link->GetPath(small, 8, nullptr, SLGP_RAWPATH);
    if (SUCCEEDED(link->GetArguments(large, 1024)))
        texts.arguments = large;
    link->GetArguments(small, 8);
    link->GetDescription(small, 8);
    link->GetWorkingDirectory(small, 8);
    int icon = 0;
    link->GetIconLocation(small, 8, &icon);
    WORD hotkey = 0;
    link->GetHotkey(&hotkey);
    int show = 0;
    link->GetShowCmd(&show);
    return texts;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // The class must be registered before the first CoCreateInstance, or every run would abort.
    Win32::RegisterShellLinkClass();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::wstring input = Folder() + L"/shell_link_fuzz.lnk";
    static const std::wstring again = Folder() + L"/shell_link_fuzz_again.lnk";
    // The stream is a temporary, so it is closed and flushed at the end of this statement, before
    // Load opens the file.
    std::ofstream(Win32::ToUtf8(input), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    CComPtr<IShellLinkW> link;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link))))
        std::abort();
    CComQIPtr<IPersistFile> file(link.p);
    // Rejecting the bytes is a normal outcome, not a finding.
    if (!file || FAILED(file->Load(input.c_str(), STGM_READ)))
        return 0;
    const Texts first = Read(link);
    // A failed write says nothing about the parser, so the run ends quietly.
    if (FAILED(file->Save(again.c_str(), FALSE)))
        return 0;
    // A fresh object is used so that nothing left from the first load can hide a value lost in
    // saving.
    CComPtr<IShellLinkW> reloaded;
    CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                     reinterpret_cast<void**>(&reloaded));
    CComQIPtr<IPersistFile> reloadedFile(reloaded.p);
    if (!reloadedFile || FAILED(reloadedFile->Load(again.c_str(), STGM_READ)))
        std::abort(); // a saved link loads
    const Texts second = Read(reloaded);
    if (second.path != first.path || second.arguments != first.arguments)
        std::abort();
    return 0;
}
