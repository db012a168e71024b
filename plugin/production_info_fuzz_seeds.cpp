// Seeds of plugin_production_info_fuzz: production info as the editor host
// writes it (files with spaces, markup to escape and characters outside
// ASCII, its own "Productioninfo.xml" among them, none at all), as the
// UTF-16LE text the target reads, and one cut inside an element.

#include "platform/outside/editorhost/editor_host.h"
#include "platform/win32/text.h"
#include "testing/fuzz_seeds.h"

#include <string>
#include <vector>

namespace {

std::string Utf16Le(const CString& text) { return Win32::ToUtf16LeBytes(text); }

} // namespace

int main(int argc, char** argv)
{
    const auto folder = Vorlane::Testing::SeedFolder(argc, argv);
    if (folder.empty())
        return 2;
    const std::vector<CString> files = {L"/home/ann/Videos/Lecture 1/Lecture 1.mp4",
                                        L"/home/ann/Videos/Lecture 1/Q&A <live>.mp4",
                                        L"/home/ann/Videos/Cours \u00E9t\u00E9/r\u00E9sum\u00E9 \U0001F393.mp4",
                                        L"/home/ann/Videos/Lecture 1/Productioninfo.xml"};
    const std::string whole = Utf16Le(EditorHost::ProductionInfoXml(files, L"UTF-16"));
    bool ok = Vorlane::Testing::WriteSeed(folder, "files", whole);
    ok &= Vorlane::Testing::WriteSeed(folder, "none", Utf16Le(EditorHost::ProductionInfoXml({}, L"UTF-16")));
    ok &= Vorlane::Testing::WriteSeed(folder, "one", Utf16Le(EditorHost::ProductionInfoXml({files[0]}, L"UTF-8")));
    const std::size_t cut = whole.find(std::string("F\0i\0l\0e\0n", 9), whole.size() / 2);
    if (cut != std::string::npos)
        ok &= Vorlane::Testing::WriteSeed(folder, "cut", whole.substr(0, cut + 5));
    return ok ? 0 : 1;
}
