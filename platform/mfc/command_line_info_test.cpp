// The command-line record: every switch in either sign and any case, file
// names, print targets, repeats, unknown, empty and very long arguments; the
// application hands it the program's arguments without the program; the
// rich-edit support loads the control's module once.

#include "platform/mfc/command_line_info.h"
#include "platform/mfc/rich_edit_init.h"
#include "platform/mfc/win_app.h"
#include "platform/ui/controls/rich_edit.h"
#include "platform/ui/window.h"
#include "platform/win32/process_info.h"

#include <gtest/gtest.h>

#include <cwctype>
#include <string>
#include <utility>
#include <vector>

namespace {

using Shell = decltype(CCommandLineInfo::m_nShellCommand);

// A comparable copy of what CCommandLineInfo holds. Its defaults equal those of a fresh
// CCommandLineInfo, so Record{} is the expected value for arguments that change nothing. Parse
// fills it by position, so the order of the fields must match the list there.
struct Record {
    Shell command = CCommandLineInfo::FileNew;
    bool embedded = false;
    bool automated = false;
    bool perUser = false;
    bool splash = true;
    std::wstring file;
    std::wstring printer;
    std::wstring driver;
    std::wstring port;
    std::wstring restart;

    // Compares every field, so a switch that sets the right command but also touches something
    // else fails its test.
    bool operator==(const Record&) const = default;

    // Like the helpers after it, returns a changed copy, so expectations can be chained:
    // With(AppRegister).PerUser(). The splash flag goes off together with the run flag, as the
    // parser does it.
    Record Embedding() const { Record r = *this; r.embedded = true; r.splash = false; return r; }
    Record Automating() const { Record r = *this; r.automated = true; r.splash = false; return r; }
    Record PerUser() const { Record r = *this; r.perUser = true; return r; }
    Record File(std::wstring name) const { Record r = *this; r.file = std::move(name); return r; }
    Record PrintingTo(std::wstring printerName, std::wstring driverName, std::wstring portName) const
    {
        Record r = *this;
        r.printer = std::move(printerName);
        r.driver = std::move(driverName);
        r.port = std::move(portName);
        return r;
    }
    Record Restarting(std::wstring identifier) const { Record r = *this; r.restart = std::move(identifier); return r; }
};

// GoogleTest prints both records with this when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Record& r)
{
    auto narrow = [](const std::wstring& text) {
        // Cuts each text to 40 characters, so a failing case with 10,000 prints its beginning and
        // "...(10000)". Each wide character is simply converted to char, which garbles letters
        // outside ASCII but affects only the printed message.
        std::string s(text.begin(), text.begin() + std::min<std::size_t>(text.size(), 40));
        return text.size() > 40 ? s + "...(" + std::to_string(text.size()) + ")" : s;
    };
    return out << "{command " << static_cast<int>(r.command) << ", embedded " << r.embedded << ", automated "
               << r.automated << ", perUser " << r.perUser << ", splash " << r.splash << ", file \""
               << narrow(r.file) << "\", printer \"" << narrow(r.printer) << "\", driver \"" << narrow(r.driver)
               << "\", port \"" << narrow(r.port) << "\", restart \"" << narrow(r.restart) << "\"}";
}

// The program's arguments for one test, the process's own afterwards.
class ProgramArguments {
public:
    // Replaces the arguments for the whole process, so two of these must not overlap.
    explicit ProgramArguments(std::vector<std::wstring> arguments)
    {
        // ParseCommandLine skips the first argument; without this entry it would skip the first
        // one under test.
        arguments.insert(arguments.begin(), L"/opt/vorlane/bin/Program");
        Win32::SetProgramArguments(std::move(arguments));
    }
    // As a destructor this also runs when a failed assertion leaves the test early, so the next
    // test does not inherit these arguments.
    ~ProgramArguments() { Win32::ResetProgramArguments(); }
};

class CommandLineTest : public ::testing::Test {
protected:
    // Runs one command line through the application and returns the outcome. Each call starts with
    // a fresh CCommandLineInfo, so cases in a loop cannot influence each other.
    Record Parse(const std::vector<std::wstring>& arguments)
    {
        // Has to stay in scope until ParseCommandLine has read the arguments.
        ProgramArguments given(arguments);
        CCommandLineInfo info;
        app.ParseCommandLine(info);
        // The comparisons with FALSE turn each BOOL into a bool, because list initialization does
        // not allow narrowing an int.
        return Record{info.m_nShellCommand,
                      info.m_bRunEmbedded != FALSE,
                      info.m_bRunAutomated != FALSE,
                      info.m_bRegisterPerUser != FALSE,
                      info.m_bShowSplash != FALSE,
                      info.m_strFileName.GetString(),
                      info.m_strPrinterName.GetString(),
                      info.m_strDriverName.GetString(),
                      info.m_strPortName.GetString(),
                      info.m_strRestartIdentifier.GetString()};
    }

    CWinApp app{L"Command Line Test"};
};

// Sets only the command; all else stays as in a fresh record.
Record With(Shell command)
{
    Record r;
    r.command = command;
    return r;
}
Record Embedded() { return Record().Embedding(); }
Record Automated() { return Record().Automating(); }
// A file name without another command ends as FileOpen, so the two are expected together.
Record Opening(std::wstring file) { return With(CCommandLineInfo::FileOpen).File(std::move(file)); }

// Each case of a name: as written, upper, lower and alternating case.
std::vector<std::wstring> Cases(const std::wstring& name)
{
    std::wstring upper = name, lower = name, mixed = name;
    for (std::size_t i = 0; i < name.size(); ++i) {
        upper[i] = static_cast<wchar_t>(std::towupper(name[i]));
        lower[i] = static_cast<wchar_t>(std::towlower(name[i]));
        // Even positions are lower case and odd ones upper: "dde" becomes "dDe".
        mixed[i] = i % 2 ? upper[i] : lower[i];
    }
    return {name, upper, lower, mixed};
}

TEST_F(CommandLineTest, EverySwitchNameMatchesAfterEitherSignInAnyCase)
{
    // Each of the 15 names is tried with 2 signs in 4 spellings, which makes 120 command lines.
    const std::pair<std::wstring, Record> switches[] = {
        {L"Regserver", With(CCommandLineInfo::AppRegister)},
        {L"RegServer", With(CCommandLineInfo::AppRegister)},
        {L"Register", With(CCommandLineInfo::AppRegister)},
        {L"RegserverPerUser", With(CCommandLineInfo::AppRegister).PerUser()},
        {L"RegisterPerUser", With(CCommandLineInfo::AppRegister).PerUser()},
        {L"Unregserver", With(CCommandLineInfo::AppUnregister)},
        {L"Unregister", With(CCommandLineInfo::AppUnregister)},
        {L"UnregserverPerUser", With(CCommandLineInfo::AppUnregister).PerUser()},
        {L"UnregisterPerUser", With(CCommandLineInfo::AppUnregister).PerUser()},
        {L"Embedding", Embedded()},
        {L"Automation", Automated()},
        {L"dde", With(CCommandLineInfo::FileDDE)},
        {L"p", With(CCommandLineInfo::FilePrint)},
        {L"pt", With(CCommandLineInfo::FilePrintTo)},
        {L"Restart", With(CCommandLineInfo::RestartByRestartManager)},
    };
    // Every spelling is parsed as the only argument, so it is also the last one and ParseLast runs
    // each time.
    for (const auto& [name, expected] : switches)
        for (const wchar_t* sign : {L"/", L"-"})
            for (const std::wstring& written : Cases(name))
                EXPECT_EQ(Parse({sign + written}), expected) << std::string(written.begin(), written.end());
}

TEST_F(CommandLineTest, ArgumentsThatAreNoSwitchOfTheProgramChangeNothingOrNameTheFile)
{
    // Serves both as an unknown name and as a tail: "/Regserver" followed by it begins like a real
    // switch but does not end like one.
    const std::wstring longText(10000, L'r');
    struct Case {
        const char* what;
        std::vector<std::wstring> arguments;
        Record expected;
    };
    // Several cases sit at a border of the rules. "--Embedding" loses one dash and is looked up as
    // "-Embedding", which no name matches. "//Regserver" has a second slash and is therefore a
    // file. The dotless and dotted i must not fold to a plain "i", and "/Reg" shows that a mere
    // beginning of a name is not enough. An empty argument leaves the file name empty, so the
    // command stays FileNew. With "/bogus" last, the file before it must still become a FileOpen.
    const Case cases[] = {
        {"no argument", {}, Record{}},
        {"unknown switches", {L"/Verbose", L"-x", L"/Regserverx", L"/Reg", L"/Embed"}, Record{}},
        {"empty switches", {L"/", L"-"}, Record{}},
        {"a doubled dash", {L"--Embedding", L"--regserver"}, Record{}},
        {"a doubled slash: a path", {L"//Regserver"}, Opening(L"//Regserver")},
        {"a path of a switch's name", {L"/Embedding/Regserver"}, Opening(L"/Embedding/Regserver")},
        {"a letter that only looks like one", {L"/Reg\u0131ster", L"-Automat\u0130on"}, Record{}},
        {"an empty argument", {L""}, Record{}},
        {"a switch of 10,000 characters", {L"/" + longText}, Record{}},
        {"a switch name padded to 10,000 characters", {L"/Regserver" + longText}, Record{}},
        {"a file", {L"/home/ada/My Talk.vrec"}, Opening(L"/home/ada/My Talk.vrec")},
        {"a file of 10,000 characters", {longText}, Opening(longText)},
        {"two files: the first counts", {L"one.vrec", L"/tmp/two.vrec"}, Opening(L"one.vrec")},
        {"a relative file", {L"talks/one.vrec"}, Opening(L"talks/one.vrec")},
        {"a file among switches", {L"/Embedding", L"talk.vrec", L"/bogus"},
         Opening(L"talk.vrec").Embedding()},
        {"print to a printer",
         {L"/pt", L"talk.vrec", L"Printer", L"Driver", L"Port", L"extra"},
         With(CCommandLineInfo::FilePrintTo).File(L"talk.vrec").PrintingTo(L"Printer", L"Driver", L"Port")},
        {"print a file", {L"-P", L"talk.vrec"}, With(CCommandLineInfo::FilePrint).File(L"talk.vrec")},
        {"a restart with its identifier", {L"/restart", L"a1b2"},
         With(CCommandLineInfo::RestartByRestartManager).Restarting(L"a1b2")},
    };
    // The label names the failing case, since all of them share this one expectation.
    for (const Case& c : cases)
        EXPECT_EQ(Parse(c.arguments), c.expected) << c.what;
}

TEST_F(CommandLineTest, RepeatedSwitchesKeepTheirFlagsAndTheLastCommand)
{
    struct Case {
        const char* what;
        std::vector<std::wstring> arguments;
        Record expected;
    };
    // The command is a single value, so the later switch wins, while the embedded, automated and
    // per-user flags only accumulate. That is why "/RegserverPerUser /Regserver" is still expected
    // to be per user.
    const Case cases[] = {
        {"the same switch twice", {L"/Regserver", L"-REGSERVER"}, With(CCommandLineInfo::AppRegister)},
        {"register, then unregister", {L"/Regserver", L"/Unregserver"}, With(CCommandLineInfo::AppUnregister)},
        {"unregister, then register", {L"-unregister", L"-register"}, With(CCommandLineInfo::AppRegister)},
        {"embedding twice", {L"/Embedding", L"-embedding"}, Embedded()},
        {"embedding and automation", {L"-Automation", L"/Embedding"},
         Record().Embedding().Automating()},
        {"embedding with registration", {L"/Embedding", L"/Regserver"},
         With(CCommandLineInfo::AppRegister).Embedding()},
        {"per user stays once set", {L"/RegserverPerUser", L"/Regserver"},
         With(CCommandLineInfo::AppRegister).PerUser()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Parse(c.arguments), c.expected) << c.what;
}

// A record of the program's own sees each argument with its sign taken off.
class CRecordingInfo : public CCommandLineInfo {
public:
    // Notes the arguments exactly as received, then passes them to the base class so that the
    // record is filled as usual. Being called at all shows that ParseCommandLine goes through the
    // virtual function.
    void ParseParam(const wchar_t* pszParam, BOOL bFlag, BOOL bLast) override
    {
        seen.push_back({pszParam, bFlag != FALSE, bLast != FALSE});
        CCommandLineInfo::ParseParam(pszParam, bFlag, bLast);
    }
    struct Call {
        std::wstring param;
        bool flag;
        bool last;
        // Lets the whole sequence be compared at once, including its order and length.
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> seen;
};

TEST_F(CommandLineTest, HandsEachArgumentAfterTheProgramToTheRecordWithItsSignTakenOff)
{
    // Mixes a known switch, a bare sign, a file name and an unknown switch, in that order.
    ProgramArguments given({L"/Embedding", L"-", L"file name", L"-x"});
    CRecordingInfo info;
    app.ParseCommandLine(info);
    // The lone "-" arrives as an empty text with the flag still set, and only the fourth argument
    // is marked as the last.
    const std::vector<CRecordingInfo::Call> expected{
        {L"Embedding", true, false}, {L"", true, false}, {L"file name", false, false}, {L"x", true, true}};
    EXPECT_EQ(info.seen, expected);
    EXPECT_TRUE(info.m_bRunEmbedded);
    // "file name" was stored by the third call; the fourth, though an unknown switch, is the last
    // and turns FileNew into FileOpen.
    EXPECT_EQ(info.m_nShellCommand, CCommandLineInfo::FileOpen);
}

TEST(RichEditSupport, LoadsTheControlModuleOnceSoItsWindowsCanBeMade)
{
    EXPECT_TRUE(AfxInitRichEdit2());
    // A repeated call has to report success as well, although the module is already loaded.
    EXPECT_TRUE(AfxInitRichEdit2());
    WNDCLASSEXW windowClass{};
    // GetClassInfoExW expects the structure's size to be filled in beforehand.
    windowClass.cbSize = sizeof(windowClass);
    // The window class is there only once the control's module has registered it, so finding it
    // shows that the load took effect.
    EXPECT_TRUE(GetClassInfoExW(nullptr, MSFTEDIT_CLASS, &windowClass));
    // A popup needs no parent, and without WS_VISIBLE it does not appear on the screen.
    HWND edit = CreateWindowExW(0, MSFTEDIT_CLASS, L"", WS_POPUP, 0, 0, 100, 40, nullptr, nullptr, nullptr, nullptr);
    // Ends the test here on failure, so DestroyWindow is never given a null handle.
    ASSERT_NE(edit, nullptr);
    DestroyWindow(edit);
}

} // namespace
