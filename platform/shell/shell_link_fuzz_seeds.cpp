// Seeds of platform_shell_link_fuzz: link files the link object saves (a
// program with arguments, folder, icon, hot key and show command; texts with
// line breaks, backslashes and characters outside ASCII; a bare path), and
// one cut inside a value.

#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/com/comptr.h"
#include "platform/shell/shell_links.h"
#include "platform/win32/text.h"
#include "testing/fuzz_seeds.h"

#include <string>

namespace {

// Builds one link and saves it. A null text skips its setter, so the field keeps the link object's
// default.
bool Save(const std::filesystem::path& file, const wchar_t* path, const wchar_t* arguments, const wchar_t* folder,
          const wchar_t* description, const wchar_t* icon)
{
    CComPtr<IShellLinkW> link;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link))))
        return false;
    link->SetPath(path);
    if (arguments)
        link->SetArguments(arguments);
    if (folder)
        link->SetWorkingDirectory(folder);
    if (description)
        link->SetDescription(description);
    // The icon also switches on the hot key and show command; Save writes them in decimal, here
    // Hotkey=1601 and ShowCommand=3.
    if (icon) {
        link->SetIconLocation(icon, 2);
        link->SetHotkey(0x0641);
        link->SetShowCmd(3);
    }
    // The link is written through its second interface, which shares the object's state.
    CComQIPtr<IPersistFile> persist(link.p);
    return persist && SUCCEEDED(persist->Save(Win32::WideFromUtf8(file.string()).c_str(), TRUE));
}

} // namespace

int main(int argc, char** argv)
{
    const auto folder = Vorlane::Testing::SeedFolder(argc, argv);
    if (folder.empty())
        return 2;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // Needed before Save, which creates the link by its class id.
    Win32::RegisterShellLinkClass();
    bool ok = Save(folder / "program.lnk", L"/opt/ovanta/recorder/VorlaneRecorder", L"--start \"Lecture 1\"",
                   L"/opt/ovanta/recorder", L"Start recording", L"/opt/ovanta/recorder/recorder.png");
    // The argument text ends in a carriage return, a backslash and a plain n, so loading must tell
    // an escaped backslash before n from an escaped line break. The &= still runs each later step
    // after a failure.
    ok &= Save(folder / "escaped.lnk", L"C:\\Program Files\\Ovanta\\a b.exe", L"line\nbreak\r\\n",
               L"/home/ann/\u00C9cole", L"caf\u00E9 \U0001F393", nullptr);
    ok &= Save(folder / "bare.lnk", L"/usr/bin/true", nullptr, nullptr, nullptr, nullptr);
    // Reads back the first seed, so that one must be saved before this point.
    const auto bytes = Vorlane::Testing::ReadSeedFile(folder / "program.lnk");
    // The file has 235 bytes, so the cut keeps 117 and ends 16 characters into the
    // WorkingDirectory value, with no line end after it.
    ok &= !bytes.empty() &&
          Vorlane::Testing::WriteSeed(folder, "cut.lnk",
                                      std::string(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2)));
    CoUninitialize();
    // 1 means that at least one seed could not be written; 2 above means there was no folder to
    // write to.
    return ok ? 0 : 1;
}
