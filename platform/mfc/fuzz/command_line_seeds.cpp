// Seeds of recorder_command_line_fuzz: command lines of every switch in both
// signs and mixed case, file names, quotes and repeats, as UTF-16LE.

#include "platform/win32/text.h"

#include "testing/fuzz_seeds.h"

#include <string>
#include <utility>
#include <vector>

// Writes one seed file per table row. The exit code is 0 when every seed was written, 1 when a
// write failed and 2 when there was no folder to write to.
int main(int argc, char** argv)
{
    const auto folder = Vorlane::Testing::SeedFolder(argc, argv);
    if (folder.empty())
        return 2;
    // Each row is a file stem and the text that follows the program's name. The stems must differ,
    // since each becomes a file name, and the rows leave the program's name out because the fuzzer
    // puts one in front itself.
    const std::vector<std::pair<const char*, std::wstring>> lines{
        {"empty", L""},
        {"regserver", L"/Regserver"},
        {"register_dash", L"-REGISTER"},
        {"per_user", L"/regserverperuser -UnregisterPerUser"},
        {"unregserver", L"-unregserver"},
        {"embedding", L"/Embedding"},
        {"automation", L"-automation"},
        {"print_to", L"/pt \"C:\\Talks\\one talk.pptx\" printer driver port extra"},
        {"print", L"/p file.txt"},
        {"dde", L"/dde"},
        {"restart", L"/Restart 7f3a"},
        {"file", L"\"/home/ada/My Talk.vrec\""},
        {"empty_switches", L"/ - \"\" /Embedding"},
        {"repeats", L"/Embedding /Embedding /Regserver /Unregserver file1 file2"},
        {"quotes", L"\"a\\\\\\\"b\" \"\"\"\" c\\\\\"d e\""},
        {"astral", L"-\U0001F600 /Embedding\U0001F600 \U0001F600"},
        {"long", L"/" + std::wstring(10000, L'x') + L" " + std::wstring(10000, L'y')},
    };
    // Stops at the first failed write; seeds written before it stay in the folder.
    for (const auto& [name, line] : lines)
        if (!Vorlane::Testing::WriteSeed(folder, std::string(name) + ".txt", Win32::ToUtf16LeBytes(line)))
            return 1;
    return 0;
}
