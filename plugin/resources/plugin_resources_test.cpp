/*
 * Checks the plug-in's resources from two sides. The first test loads the built module and looks
 * up what is embedded in it, while the others call the registration and path code linked into the
 * test program itself.
 */
#include "plugin/resources/plugin_resources.h"

#include "plugin/plugin_strings.h"

#include "platform/ui/resources/raw_resources.h"
#include "platform/ui/test_api.h"
#include "platform/win32/module.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// The deliverable carries its own templates and pictures, and its header
// image lies beside it.
TEST(PluginResources, TheModuleHoldsItsTemplatesPicturesAndHeaderImage)
{
    // The build has to define this macro as the path of the built module; the header image is
    // expected in the same folder.
    const std::filesystem::path plugin(VORLANE_OVANTA_PLUGIN);
    const HMODULE module = LoadLibraryW(plugin.wstring().c_str());
    ASSERT_NE(module, nullptr);
    for (UINT id : {IDD_PLUGIN_LOGIN, IDD_PLUGIN_PROFILE_SELECT, IDD_PLUGIN_RESULTS, IDD_PLUGIN_PREPARING})
        EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(id), RT_DIALOG), nullptr) << "template " << id;
    for (UINT id : {IDB_RESULTS_CONNECTING, IDB_RESULTS_DONE, IDB_RESULTS_FAILED}) {
        const HRSRC png = FindResourceW(module, MAKEINTRESOURCEW(id), L"PNG");
        ASSERT_NE(png, nullptr) << "picture " << id;
        // The pointer leads into the loaded module, so it needs no release of its own but is valid
        // only until FreeLibrary.
        const auto* bytes = static_cast<const unsigned char*>(LockResource(LoadResource(module, png)));
        // A PNG signature takes 8 bytes, so this asks for content after it, and it makes the read
        // of bytes 1 to 3 below stay in range.
        ASSERT_GT(SizeofResource(module, png), 8u);
        // Byte 0 of the signature is not a letter; the name follows it.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes) + 1, 3), "PNG") << "picture " << id;
    }
    const Ui::Test::Image header = Ui::Test::LoadPng((plugin.parent_path() / "Ovanta_Logo.png").string());
    EXPECT_GT(header.width, 0);
    EXPECT_GT(header.height, 0);
    FreeLibrary(module);
}

// Read from the folder of the module holding the code, whatever the current
// folder is.
TEST(PluginResources, TheHeaderImageIsLookedForBesideTheModuleOnly)
{
    wchar_t program[MAX_PATH + 1] = {};
    // A null module means the running program, which is also the module that holds HeaderImagePath
    // here.
    ASSERT_GT(GetModuleFileNameW(nullptr, program, MAX_PATH + 1), 0u);
    const auto expected = std::filesystem::path(program).parent_path() / "Ovanta_Logo.png";
    const auto here = std::filesystem::current_path();
    // Moves away from the start folder, so that a path built from the current folder would differ
    // from the expected one.
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    const CString path = HeaderImagePath();
    // Put back before the comparison, so the tests that follow start from the usual folder.
    std::filesystem::current_path(here);
    EXPECT_EQ(std::filesystem::path(path.GetString()), expected);
}

TEST(PluginResources, TheResultsMessagesAreRichTextWithTheLinkOnlyWhereItBelongs)
{
    // The texts have to be registered before PluginString can find them; null stands for the main
    // program.
    RegisterPluginStrings(nullptr);
    struct Case {
        UINT id;
        int links;
        const wchar_t* words;
    } const cases[] = {
        {IDS_RESULTS_CONNECTING, 0, L"Connecting to server"},
        {IDS_RESULTS_SUBMITTED, 0, L"successfully submitted"},
        {IDS_RESULTS_SUBMITTED_WITH_LINK, 1, L"Check the status"},
        {IDS_RESULTS_HANDOFF_FAILED, 0, L"could not be handed to the uploader"},
    };
    for (const Case& c : cases) {
        const CString text = PluginString(c.id);
        EXPECT_EQ(text.Left(6), CString(L"{\\rtf1")) << c.id;
        EXPECT_NE(text.Find(c.words), -1) << c.id;
        int links = 0;
        // Each search starts one character after the last hit, so the loop ends when Find returns
        // -1.
        for (int at = text.Find(L"<LINK>"); at >= 0; at = text.Find(L"<LINK>", at + 1))
            ++links;
        EXPECT_EQ(links, c.links) << c.id;
        int depth = 0;
        // Adds 1 for an opening brace and takes 1 for a closing one. This catches a body that
        // forgets to close the group the shared head opened.
        for (int i = 0; i < text.GetLength(); ++i)
            depth += text[i] == L'{' ? 1 : text[i] == L'}' ? -1 : 0;
        EXPECT_EQ(depth, 0) << "unbalanced groups in " << c.id;
    }
    // Pins the registered set exactly, order included: its nine characters, then the three
    // appended here.
    EXPECT_EQ(PluginString(IDS_INVALID_NAME_CHARACTERS) + L"\\:&", CString(L"?*<>/|\"\n\r\\:&"));
}

} // namespace
