/*
 * Tests the host side of the plug-in contract in stages: direct calls on a CEditorHost, calls
 * through raw method-table positions, a real test plug-in driven by LoadPlugin and RunProduction,
 * and finally the built program. SampleProduction supplies the input, and its "Test Plugin Mode"
 * item decides how the test plug-in ends a run. The host records events, progress, phases and
 * unexpected slots, and the assertions read those records. Hosts are built fresh for each test or
 * table row, so counts start at zero.
 */
#include "platform/outside/editorhost/editor_host.h"

#include "platform/ui/window.h"
#include "platform/win32/module.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using EditorHost::CEditorHost;
using EditorHost::Production;
using EditorHost::RunResult;

// The ampersands and angle brackets matter: the XML getters must escape them, while
// GetMetaDataValue must hand back the raw "R&D <1>". The two files and three metadata items
// reappear as "files 2" and "meta 3" in the plug-in's report, so a change here has to be carried
// into that expectation.
Production SampleProduction(const CString& mode = L"submit")
{
    Production p;
    p.files = {L"/videos/R&D/movie.mp4", L"/videos/R&D/ProductionInfo.xml"};
    p.metadata = {{L"Title", L"R&D <1>"}, {L"Description", L"Line one"}, {L"Test Plugin Mode", mode}};
    p.registryKey = L"SOFTWARE\\Vorlane\\Editor";
    return p;
}

// Asks the loaded plug-in what it saw through an additional export, so LoadPlugin must have
// succeeded first. If the export is absent the fixed text makes the comparison fail readably
// instead of calling a null pointer.
CString PluginReport(const CEditorHost& host)
{
    using ReportFn = const wchar_t* (*)();
    auto report = reinterpret_cast<ReportFn>(GetProcAddress(host.PluginModule(), "TestPluginReport"));
    return report ? CString(report()) : CString(L"(no report)");
}

TEST(EditorHost, HandsOutEachTextByTheTwoCallLengthProtocol)
{
    CEditorHost host(SampleProduction());
    const CString info = host.ProductionInfoText();
    EXPECT_NE(info.Find(L"<FilenameWithPath>/videos/R&amp;D/movie.mp4</FilenameWithPath>"), -1);
    EXPECT_NE(host.MetaDataListText().Find(L"<Meta_Data_Type>Test Plugin Mode</Meta_Data_Type>"), -1);

    using Getter = std::function<HRESULT(wchar_t*, int*)>;
    // The lambdas reduce getters with different parameters to one signature, so every row runs the
    // same sequence. The unknown item is expected to succeed with an empty text, not to fail.
    const struct {
        const char* name;
        Getter get;
        CString text;
    } getters[] = {
        {"production info", [&](wchar_t* b, int* n) { return host.GetProductionInfo(b, n); }, info},
        {"metadata list", [&](wchar_t* b, int* n) { return host.GetMetaDataList(b, n); }, host.MetaDataListText()},
        {"title", [&](wchar_t* b, int* n) { return host.GetMetaDataValue(L"Title", 260, b, n); }, L"R&D <1>"},
        {"unknown item", [&](wchar_t* b, int* n) { return host.GetMetaDataValue(L"Nothing", 260, b, n); }, L""},
    };
    for (const auto& g : getters) {
        SCOPED_TRACE(g.name);
        const int textLength = g.text.GetLength();
        // Starts at a value that is no valid length, so the unknown item's 0 proves that the
        // getter wrote it.
        int length = -7;
        ASSERT_EQ(g.get(nullptr, &length), S_OK);
        ASSERT_EQ(length, textLength);

        // Exactly the reported length: the whole text, no zero written past it.
        std::vector<wchar_t> buffer(static_cast<std::size_t>(textLength) + 4, L'#');
        // length still holds the count from the null-buffer call. For "R&D <1>" that is 7: indexes
        // 0 to 6 receive the text and index 7 must keep its '#'.
        ASSERT_EQ(g.get(buffer.data(), &length), S_OK);
        EXPECT_EQ(CString(buffer.data(), textLength), g.text);
        EXPECT_EQ(buffer[static_cast<std::size_t>(textLength)], L'#');

        // Room for the zero, a shorter buffer, a negative and a missing length.
        std::fill(buffer.begin(), buffer.end(), L'#');
        // One more than the text, so the zero fits: 8 for the title, with the zero at index 7. The
        // check can then read the buffer as an ordinary terminated string.
        length = textLength + 1;
        ASSERT_EQ(g.get(buffer.data(), &length), S_OK);
        EXPECT_EQ(CString(buffer.data()), g.text);
        // A text of two characters or fewer would not be cut by a length of 2, so the empty one
        // skips this step.
        if (textLength > 2) {
            std::fill(buffer.begin(), buffer.end(), L'#');
            length = 2;
            ASSERT_EQ(g.get(buffer.data(), &length), S_OK);
            // Reads one character beyond the copied two. The title gives "R&#", which shows that a
            // cut text gets no terminating zero.
            EXPECT_EQ(CString(buffer.data(), 3), g.text.Left(2) + L"#");
        }
        std::fill(buffer.begin(), buffer.end(), L'#');
        length = -1;
        EXPECT_EQ(g.get(buffer.data(), &length), E_INVALIDARG);
        // The buffer was refilled just before, so an intact first character shows that the
        // negative length was refused before anything was copied.
        EXPECT_EQ(buffer[0], L'#');
        EXPECT_EQ(g.get(buffer.data(), nullptr), E_POINTER);
    }
    EXPECT_TRUE(host.UnexpectedSlots().empty());
}

// Plug-ins call the host by method-table position: each slot is reached the
// way a plug-in built elsewhere reaches it.
TEST(EditorHost, ItsMethodsSitAtTheirContractPositions)
{
    CEditorHost host(SampleProduction());
    IPluginHost* pluginHost = &host;
    // The first word of the interface object points to its method table. Converting to
    // IPluginHost* beforehand matters, because the table must be the one belonging to that
    // interface. The casts below pass the object explicitly as the first argument, where a method
    // call would pass it as this.
    void** table = *reinterpret_cast<void***>(pluginHost);
    using NoArguments = HRESULT (*)(IPluginHost*);
    using Progress = HRESULT (*)(IPluginHost*, float);
    using Text = HRESULT (*)(IPluginHost*, wchar_t*, int*);
    using Value = HRESULT (*)(IPluginHost*, const wchar_t*, int, wchar_t*, int*);

    EXPECT_EQ(reinterpret_cast<NoArguments>(table[3])(pluginHost), S_OK);
    EXPECT_EQ(host.PhaseFinishedCount(), 1);
    EXPECT_EQ(reinterpret_cast<Progress>(table[5])(pluginHost, 42.5f), S_OK);
    // 42.5 has an exact float representation, so comparing for equality is sound here.
    EXPECT_EQ(host.ProgressReports(), std::vector<float>{42.5f});
    const struct {
        int slot;
        CString text;
    } getters[] = {{17, host.MetaDataListText()}, {25, host.ProductionInfoText()}};
    for (const auto& g : getters) {
        SCOPED_TRACE(g.slot);
        int length = 0;
        ASSERT_EQ(reinterpret_cast<Text>(table[g.slot])(pluginHost, nullptr, &length), S_OK);
        EXPECT_EQ(length, g.text.GetLength());
    }
    wchar_t title[32] = {};
    // Leaves one of the 32 elements out of the offered length, so title stays terminated whatever
    // the getter copies.
    int length = 31;
    ASSERT_EQ(reinterpret_cast<Value>(table[30])(pluginHost, L"Title", 260, title, &length), S_OK);
    EXPECT_EQ(CString(title), L"R&D <1>");
    EXPECT_TRUE(host.UnexpectedSlots().empty());

    std::vector<int> fillers, handled;
    host.OnUnexpectedSlot([&](int slot) { handled.push_back(slot); });
    // Slots 4 to 29 without 5, 17 and 25 leave 23 reserved ones. Calling them without further
    // arguments fits, since each is declared with no parameters.
    for (int slot = 4; slot < 30; ++slot) {
        if (slot != 5 && slot != 17 && slot != 25) {
            EXPECT_EQ(reinterpret_cast<NoArguments>(table[slot])(pluginHost), E_NOTIMPL);
            fillers.push_back(slot);
        }
    }
    // Compares whole lists, so each call must be recorded once and in call order, and the handler
    // must have been told the same slots as the record.
    EXPECT_EQ(host.UnexpectedSlots(), fillers);
    EXPECT_EQ(handled, fillers);
    // Still the one call made through slot 3: no reserved slot leads to PluginPhaseFinished.
    EXPECT_EQ(host.PhaseFinishedCount(), 1);
}

TEST(EditorHost, AnswersOnlyForItsOwnInterfacesAndOutlivesItsLastRelease)
{
    CEditorHost host(SampleProduction());
    IPluginHost* asked = nullptr;
    ASSERT_EQ(host.QueryInterface(IID_IPluginHost, reinterpret_cast<void**>(&asked)), S_OK);
    EXPECT_EQ(asked, static_cast<IPluginHost*>(&host));
    asked->Release();
    // One Release more than QueryInterface handed out. A plain count starting at 1 would now be 0
    // and the next AddRef would answer 1; the expected 2 shows that surplus releases do not use up
    // the host, which lives on the stack here.
    asked->Release();
    EXPECT_EQ(host.AddRef(), 2u);

    // A non-null start value makes the check below meaningful: a refused QueryInterface has to
    // clear the output pointer.
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(host.QueryInterface(IID_IClassFactory, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    // Withdraws only IPluginHost. IUnknown must still be answered, so a plug-in can hold the host
    // and yet find the interface missing.
    host.OfferPluginHost(false);
    EXPECT_EQ(host.QueryInterface(IID_IPluginHost, &other), E_NOINTERFACE);
    EXPECT_EQ(host.QueryInterface(IID_IUnknown, &other), S_OK);
}

TEST(EditorHost, RunsASubmittedProductionThroughTheExportsInContractOrder)
{
    CEditorHost host(SampleProduction());
    // Reports a failure at the moment of the call, naming the slot, in addition to the empty-list
    // check at the end.
    host.OnUnexpectedSlot([](int slot) { ADD_FAILURE() << "the plug-in called slot " << slot; });
    ASSERT_TRUE(IsWindow(host.MainWindow()));
    CString error;
    ASSERT_TRUE(host.LoadPlugin(Win32::FromUtf8(VORLANE_EDITORHOST_TEST_PLUGIN), error)) << Win32::ToUtf8(error);
    ASSERT_EQ(host.RunProduction(), RunResult::Ran);

    // The order is the contract, so a reordered call fails even if all exports are reached.
    // PreProductionWork and RunPlugin, the exports that return BOOL, each appear twice in a row
    // once host events are filtered out.
    const std::vector<CString> expected = {L"ReportPluginName", L"HostVersion",  L"CheckForUpdate",
                                           L"Initialize",       L"SetMainWndHandle", L"PreProductionWork",
                                           L"PreProductionWork", L"GetUserEmail", L"RunPlugin",
                                           L"RunPlugin",        L"PluginCleanup"};
    std::vector<CString> exports;
    for (const auto& e : host.Events())
        if (e.source == L"export")
            exports.push_back(e.name);
    EXPECT_EQ(exports, expected);
    EXPECT_EQ(host.PluginName(), L"Test Plugin");
    // Read after RunProduction, so the module must remain loaded past PluginCleanup; the last line
    // of the report shows that the cleanup took place.
    EXPECT_EQ(PluginReport(host), L"key SOFTWARE\\Vorlane\\Editor\nhost yes\nwindow yes\nmeta 3\ntitle R&D <1>\n"
                                  L"files 2\ncleanup\n");
    EXPECT_EQ(host.PhaseFinishedCount(), 2);
    EXPECT_EQ(host.ProgressReports(), std::vector<float>{100.0f});
    EXPECT_TRUE(host.UnexpectedSlots().empty());
}

TEST(EditorHost, EndsEarlyWhenTheUserDoesNotSubmitAndRecordsForbiddenSlots)
{
    // Cancelling still finishes one phase, but the run does not go on to RunPlugin. The "filler"
    // mode touches the first and last reserved slots, 4 and 29, which are recorded without
    // stopping the run. Without IPluginHost even the "submit" mode ends unsubmitted and with no
    // phase finished.
    const struct {
        const char* mode;
        bool offerHost;
        RunResult result;
        int phases;
        std::vector<int> unexpected;
    } cases[] = {
        {"cancel", true, RunResult::NotSubmitted, 1, {}},
        {"filler", true, RunResult::Ran, 2, {4, 29}},
        {"submit", false, RunResult::NotSubmitted, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.offerHost ? "" : " without IPluginHost"));
        CEditorHost host(SampleProduction(Win32::FromUtf8(c.mode)));
        // Has to precede RunProduction, because the plug-in asks for the interface while it runs.
        host.OfferPluginHost(c.offerHost);
        CString error;
        ASSERT_TRUE(host.LoadPlugin(Win32::FromUtf8(VORLANE_EDITORHOST_TEST_PLUGIN), error));
        EXPECT_EQ(host.RunProduction(), c.result);
        EXPECT_EQ(host.PhaseFinishedCount(), c.phases);
        EXPECT_EQ(host.UnexpectedSlots(), c.unexpected);
        bool ranPlugin = false, cleanedUp = false;
        for (const auto& e : host.Events()) {
            ranPlugin |= e.source == L"export" && e.name == L"RunPlugin";
            cleanedUp |= e.source == L"export" && e.name == L"PluginCleanup";
        }
        EXPECT_EQ(ranPlugin, c.result == RunResult::Ran);
        // PluginCleanup is expected on each path, including those where RunPlugin was never
        // called.
        EXPECT_TRUE(cleanedUp);
    }
}

TEST(EditorHost, LoadsAPluginOnlyByAnAbsolutePathWithEveryExport)
{
    const fs::path plugin = VORLANE_EDITORHOST_TEST_PLUGIN;
    const fs::path previous = fs::current_path();
    // Moves into the plug-in's own folder, so the bare and "./" names do point to an existing
    // file. Their refusal therefore rests on the form of the path and not on a missing file.
    fs::current_path(plugin.parent_path());
    const struct {
        const char* name;
        CString path;
        const wchar_t* reason;
    } cases[] = {
        {"bare file name", Win32::FromUtf8(plugin.filename().string()), L"absolute path"},
        {"relative path", Win32::FromUtf8(("./" / plugin.filename()).string()), L"absolute path"},
        {"empty", L"", L"absolute path"},
        {"missing file", Win32::FromUtf8((plugin.parent_path() / "absent.so").string()), L"could not be loaded"},
        {"incomplete", Win32::FromUtf8(VORLANE_EDITORHOST_INCOMPLETE_PLUGIN), L"lacks the exports Initialize, "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CEditorHost host(SampleProduction());
        CString error;
        EXPECT_FALSE(host.LoadPlugin(c.path, error));
        EXPECT_NE(error.Find(c.reason), -1) << Win32::ToUtf8(error);
        EXPECT_FALSE(host.HasPlugin());
        // A failed load leaves a host that can still be called: the run answers Failed and no
        // event is recorded.
        EXPECT_EQ(host.RunProduction(), RunResult::Failed);
        EXPECT_TRUE(host.Events().empty());
    }
    // The working directory belongs to the whole process, so later tests depend on its return. The
    // loop uses only EXPECT checks, which do not leave the function early.
    fs::current_path(previous);
}

// Places the test files below the folder named by VORLANE_ROOT, which must be set in the
// environment.
class ProductionFileTest : public ::testing::Test {
protected:
    fs::path Write(const std::string& name, const std::string& text)
    {
        const fs::path path = fs::path(std::getenv("VORLANE_ROOT")) / name;
        // The temporary stream closes at the end of this statement, so the content is on disk
        // before the path is used. Opening truncates, which lets the table of bad files reuse one
        // name.
        std::ofstream(path) << text;
        return path;
    }
};

TEST_F(ProductionFileTest, ReadsFilesAndMetadataAndRefusesWhatItCannotUse)
{
    const fs::path good = Write("good.xml", "<production registryKey='Software\\Editor'>"
                                            "<file>/v/a&amp;b.mp4</file><meta type='Title'>R&amp;D &lt;1&gt;</meta>"
                                            "<meta type='Empty'/></production>");
    Production p;
    CString error;
    ASSERT_TRUE(EditorHost::ReadProductionFile(Win32::FromUtf8(good.string()), p, error)) << Win32::ToUtf8(error);
    EXPECT_EQ(p.registryKey, L"Software\\Editor");
    EXPECT_EQ(p.files, std::vector<CString>{L"/v/a&b.mp4"});
    // Stops the test on a wrong size, since the next lines index both items. The second comes from
    // an element without text and must be kept with an empty value.
    ASSERT_EQ(p.metadata.size(), 2u);
    EXPECT_EQ(p.metadata[0].second, L"R&D <1>");
    EXPECT_EQ(p.metadata[1].second, L"");

    const struct {
        const char* name;
        std::string text;
        const wchar_t* reason;
    } bad[] = {
        {"malformed", "<production><file>/a", L"could not be read"},
        // Read within its bytes (editorhost_production_fuzz_memcheck replays one under valgrind).
        {"cut inside a UTF-8 sequence", "<production><meta type='Title'>Le\xC3\xA7on \xE2\x80", L"could not be read"},
        {"other root", "<project/>", L"no <production>"},
        {"relative file", "<production><file>a.mp4</file></production>", L"absolute path"},
        {"meta without type", "<production><meta>x</meta></production>", L"without type"},
        {"unknown element", "<production><clip/></production>", L"unknown element <clip>"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        // Begins with filled-in content, so the comparison after the refusal would notice a reader
        // that stores files before it has accepted the whole document.
        Production untouched = SampleProduction();
        EXPECT_FALSE(EditorHost::ReadProductionFile(Win32::FromUtf8(Write("bad.xml", c.text).string()), untouched,
                                                    error));
        EXPECT_NE(error.Find(c.reason), -1) << Win32::ToUtf8(error);
        EXPECT_EQ(untouched.files, SampleProduction().files);
    }
    EXPECT_FALSE(EditorHost::ReadProductionFile(L"/nonexistent/production.xml", p, error));
}

// The program, run as a user would, with its printed events and exit code.
TEST_F(ProductionFileTest, TheProgramPrintsEachEventAndExitsWithTheOutcome)
{
    // Writes a production named after its mode and returns the path. It carries no registryKey, so
    // the Initialize line expected below shows the key that applies when the attribute is absent.
    const auto production = [&](const char* mode) {
        return Write(std::string(mode) + ".xml", std::string("<production><file>/v/movie.mp4</file>"
                                                             "<meta type='Test Plugin Mode'>") +
                                                     mode + "</meta></production>")
            .string();
    };
    const struct {
        const char* name;
        std::string arguments;
        int code;
        std::vector<std::string> lines;
    } cases[] = {
        {"submitted", "--plugin '" + std::string(VORLANE_EDITORHOST_TEST_PLUGIN) + "' --production '" +
                          production("submit") + "'",
         0, {"export Initialize Software\\Vorlane\\Editor Host", "host QueryInterface IPluginHost",
             "host PluginPhaseFinished", "export PreProductionWork TRUE", "host SetProgress 100.0",
             "export RunPlugin TRUE", "export PluginCleanup"}},
        {"cancelled", "--plugin '" + std::string(VORLANE_EDITORHOST_TEST_PLUGIN) + "' --production '" +
                          production("cancel") + "'",
         1, {"export PreProductionWork FALSE", "export PluginCleanup"}},
        {"relative plug-in", "--plugin editorhost_test_plugin.so --production '" + production("submit") + "'", 2,
         {}},
        {"bad production", "--plugin '" + std::string(VORLANE_EDITORHOST_TEST_PLUGIN) + "' --production /nowhere",
         2, {}},
        {"no arguments", "", 2, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The shell splits this command, hence the single quotes around paths in the table. Error
        // texts are discarded, leaving only the printed events in the pipe.
        const std::string command = std::string(VORLANE_EDITORHOST) + " " + c.arguments + " 2>/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string out;
        char chunk[512];
        // Reads to the end before pclose, so the program cannot stall on a full pipe. A line
        // longer than the chunk arrives in pieces and is joined again in out.
        while (fgets(chunk, sizeof chunk, pipe))
            out += chunk;
        const int status = pclose(pipe);
        // pclose returns a wait status, not the exit code. A program ended by a signal has no exit
        // code to compare, so that case stops here.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.code) << out;
        std::size_t at = 0;
        for (const std::string& line : c.lines) {
            // Searching from the end of the previous match enforces the order while allowing other
            // lines in between. The added newline pins the end of the line, so text following the
            // expected words is a mismatch.
            const std::size_t found = out.find(line + "\n", at);
            EXPECT_NE(found, std::string::npos) << "in order: " << line << "\n" << out;
            if (found != std::string::npos)
                at = found + line.size();
        }
        // Exit code 2 means that loading failed, so no export may have been called, not even the
        // cleanup.
        if (c.code == 2) {
            EXPECT_EQ(out.find("export"), std::string::npos) << out;
        }
    }
}

} // namespace
