#include "plugin/production_round_support.h"

#include "recorder/upload/browser_login/fake_browser.h"
#include "recorder/upload/uploader_communicator.h"

#include "platform/mf/file/media_test_support.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/controls/control_constants.h"
#include "platform/ui/input.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/messages.h"
#include "platform/ui/test_api.h"
#include "platform/ui/window.h"
#include "platform/win32/global_memory.h"
#include "platform/win32/registry.h"
#include "platform/win32/text.h"
#include "testing/service_fixture.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

namespace ProductionRound {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Controls that tell the dialogs apart.
constexpr int kPreparingText = 8036;
constexpr int kSignInPassword = 8002;
constexpr int kBrowserSpinner = 21003;
constexpr int kProfileList = 1866;
constexpr int kResultsLink = 8051;

// The editor's key as the plug-in keeps it, less "Software\".
constexpr wchar_t kRegistryKey[] = L"SOFTWARE\\Brisolt\\Editor";
// Opened below HKEY_CURRENT_USER. It starts with the same key as kRegistryKey, since registry
// names ignore case, so the two have to change together.
constexpr wchar_t kSectionKey[] = L"Software\\Brisolt\\Editor\\OvantaPlugin\\Ovanta";

// Cuts an address after its host and port. When "://" stands at index 4 the search for a slash
// starts at 7, past the scheme's own slashes; when no slash follows, the whole text is kept.
std::string Base(const std::string& url)
{
    const auto scheme = url.find("://");
    return url.substr(0, url.find('/', scheme == std::string::npos ? 0 : scheme + 3));
}

} // namespace

// The first mark found decides, so the table's order matters if a dialog should hold two of them.
// GetDlgItem finds hidden controls too, so a mark need not be visible.
Dialog Identify(HWND modal)
{
    const struct {
        int id;
        Dialog dialog;
    } marks[] = {{kBrowserSpinner, Dialog::Browser}, {kResultsLink, Dialog::Results},
                 {kProfileList, Dialog::Profile},     {kSignInPassword, Dialog::SignIn},
                 {kPreparingText, Dialog::Preparing}};
    for (const auto& mark : marks) {
        if (GetDlgItem(modal, mark.id))
            return mark.dialog;
    }
    return Dialog::Other;
}

const char* NameOf(Dialog dialog)
{
    switch (dialog) {
    case Dialog::Preparing: return "preparing";
    case Dialog::SignIn: return "sign-in";
    case Dialog::Browser: return "browser sign-in";
    case Dialog::Profile: return "profile";
    case Dialog::Results: return "results";
    case Dialog::Other: break;
    }
    return "other";
}

// Owned jointly by the script and the callback it has queued, so a callback that runs after the
// script is gone still finds valid state and can see that it has ended.
struct ModalScript::State {
    struct Step {
        Dialog dialog;
        std::function<void(HWND)> run;
    };
    struct Seen {
        HWND window;
        Dialog dialog;
        std::chrono::steady_clock::time_point since; // first idle, or the last step
    };
    // Guards the fields below. It is not recursive, so Dispatch must let go of it before it runs a
    // step that may call the script.
    std::mutex lock;
    std::deque<Step> steps;
    // One entry for each window handle, in the order of first sight; entries stay when their
    // dialogs close.
    std::vector<Seen> seen;
    bool ended = false;
};

namespace {

// A dialog idle this long with no step for it would hold the round forever.
constexpr auto kIdleLimit = 20s;

// The cancel is posted, not sent, so the dialog handles it in its own loop after Dispatch has
// returned.
void EndStuckDialog(HWND modal)
{
    ADD_FAILURE() << "the " << NameOf(Identify(modal)) << " dialog waited with nothing to do; it is cancelled";
    PostMessageW(modal, WM_COMMAND, IDCANCEL, 0);
}

// Runs the first step when this loop is its dialog's, then queues itself for
// the next idle turn of whatever loop runs then. A dialog left waiting after
// a fatal failure, or idle too long, is cancelled so the round ends.
void Dispatch(const std::shared_ptr<ModalScript::State>& state, HWND modal)
{
    std::function<void(HWND)> step;
    bool stuck = false;
    {
        std::lock_guard lock(state->lock);
        // Returning before the callback is queued again is what ends the chain.
        if (state->ended)
            return;
        const Dialog dialog = Identify(modal);
        const auto now = std::chrono::steady_clock::now();
        auto seen = std::find_if(state->seen.begin(), state->seen.end(),
                                 [&](const ModalScript::State::Seen& s) { return s.window == modal; });
        if (seen == state->seen.end())
            seen = state->seen.insert(state->seen.end(), {modal, dialog, now});
        // Only the front step is looked at. With sign-in and profile queued, a profile dialog that
        // comes first gets no step and is cancelled once it has idled past the limit.
        if (!state->steps.empty() && state->steps.front().dialog == dialog) {
            step = std::move(state->steps.front().run);
            state->steps.pop_front();
            seen->since = now;
        } else {
            stuck = now - seen->since > kIdleLimit;
            // Starting the time anew gives the dialog another full limit to act on the cancel
            // before it is reported again.
            if (stuck)
                seen->since = now;
        }
    }
    // Queued before the step runs: a step may itself lead into another modal loop, whose dialog
    // would otherwise have nobody to serve it until the step returned.
    Ui::Test::RunInNextModalLoop([state](HWND next) { Dispatch(state, next); });
    if (step) {
        // HasFailure below looks at the whole test so far, so after one failure each later dialog
        // that gets a step is cancelled too if the step leaves it open.
        step(modal);
        // A failed step may not have closed its dialog; a closing one ignores this.
        if (::testing::Test::HasFailure() && IsWindow(modal))
            PostMessageW(modal, WM_COMMAND, IDCANCEL, 0);
    } else if (stuck) {
        EndStuckDialog(modal);
    } else {
        // The callback comes back on each idle turn, so without this pause the loop would spin at
        // full speed.
        std::this_thread::sleep_for(2ms); // an idle loop waiting for its peers
    }
}

} // namespace

// The chain starts with no steps yet, so Then can follow at leisure as long as the first dialog is
// not left idle past the limit.
ModalScript::ModalScript() : m_state(std::make_shared<State>())
{
    Ui::Test::RunInNextModalLoop([state = m_state](HWND modal) { Dispatch(state, modal); });
}

// The queued callback is not taken back; it finds the flag in the next modal loop and stops.
ModalScript::~ModalScript()
{
    std::lock_guard lock(m_state->lock);
    m_state->ended = true;
}

ModalScript& ModalScript::Then(Dialog dialog, std::function<void(HWND)> step)
{
    std::lock_guard lock(m_state->lock);
    m_state->steps.push_back({dialog, std::move(step)});
    return *this;
}

// Lists dialogs that had no step as well, which lets a test prove that one was not shown.
std::vector<Dialog> ModalScript::Seen() const
{
    std::lock_guard lock(m_state->lock);
    std::vector<Dialog> dialogs;
    for (const auto& seen : m_state->seen)
        dialogs.push_back(seen.dialog);
    return dialogs;
}

// A step stops counting when it is taken, before it has run, so 0 says that each awaited dialog
// came and not that its step succeeded.
std::size_t ModalScript::Pending() const
{
    std::lock_guard lock(m_state->lock);
    return m_state->steps.size();
}

// Handles this thread's messages while it waits, so the dialog whose step is waiting keeps
// working. The condition is asked before the time is checked, so one that already holds gives true
// even with a timeout of 0.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        Ui::Test::PumpMessages();
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A missing control gives a marker text with its id, which a failed comparison then prints. Text
// past 4095 characters is cut.
std::wstring ControlText(HWND dialog, int id)
{
    HWND control = GetDlgItem(dialog, id);
    if (!control)
        return L"<no control " + std::to_wstring(id) + L">";
    wchar_t text[4096] = {};
    GetWindowTextW(control, text, static_cast<int>(std::size(text)));
    return text;
}

void TypeInto(HWND dialog, int id, const std::wstring& text)
{
    HWND control = GetDlgItem(dialog, id);
    ASSERT_NE(control, nullptr) << "control " << id;
    SetFocus(control);
    // From 0 to -1 selects the whole text, so the typing replaces it instead of adding to it.
    SendMessageW(control, EM_SETSEL, 0, -1);
    Ui::Test::TypeText(text);
    Ui::Test::PumpMessages();
}

// Clicks the middle of the control in screen coordinates: edges at 100 and 180 give 140. A hidden
// or disabled control is reported but still clicked; only a missing one ends the call.
void ClickControl(HWND dialog, int id)
{
    HWND control = GetDlgItem(dialog, id);
    ASSERT_NE(control, nullptr) << "control " << id;
    EXPECT_TRUE(IsWindowVisible(control)) << "control " << id;
    EXPECT_TRUE(IsWindowEnabled(control)) << "control " << id;
    RECT rect{};
    GetWindowRect(control, &rect);
    Ui::Test::Click((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
    Ui::Test::PumpMessages();
}

std::vector<std::wstring> ComboItems(HWND dialog, int id)
{
    HWND combo = GetDlgItem(dialog, id);
    std::vector<std::wstring> items;
    const auto count = static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        const auto length = SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
        // One character more than the length, for the null that CB_GETLBTEXT writes at the end. An
        // error length of -1 is taken as 0 and still leaves room for that null.
        std::wstring text(static_cast<std::size_t>(std::max<LRESULT>(length, 0)) + 1, L'\0');
        SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()));
        items.push_back(text.c_str());
    }
    return items;
}

bool ProfilesArrived(HWND profileDialog)
{
    return PumpUntil([&] { return !ComboItems(profileDialog, kProfileList).empty(); });
}

// IsWindowVisible takes the parents into account, so this is also false while the dialog itself is
// hidden.
bool IsShown(HWND dialog, int id)
{
    HWND control = GetDlgItem(dialog, id);
    return control && IsWindowVisible(control);
}

bool IsEnabled(HWND dialog, int id)
{
    HWND control = GetDlgItem(dialog, id);
    return control && IsWindowEnabled(control);
}

namespace {

// The LPARAM carries the address of the string to add to. TRUE keeps the enumeration going, also
// past hidden and empty windows.
BOOL CALLBACK CollectVisibleText(HWND window, LPARAM texts)
{
    if (IsWindowVisible(window)) {
        wchar_t text[4096] = {};
        GetWindowTextW(window, text, static_cast<int>(std::size(text)));
        if (*text)
            *reinterpret_cast<std::wstring*>(texts) += std::wstring(text) + L"\n";
    }
    return TRUE;
}

} // namespace

// EnumChildWindows goes down into the children of children, so text inside nested windows is
// included, a line for each window.
std::wstring VisibleTexts(HWND dialog)
{
    std::wstring texts;
    EnumChildWindows(dialog, CollectVisibleText, reinterpret_cast<LPARAM>(&texts));
    return texts;
}

std::wstring ClipboardText()
{
    if (!OpenClipboard(nullptr))
        return L"<clipboard busy>";
    std::wstring text = L"<none>";
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
            // Copied while locked, because the memory belongs to the clipboard and the pointer
            // must not be used after the unlock.
            text = chars;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

// Both corners go from screen to client coordinates: with the client area's origin at 100, 50 a
// corner at 110, 70 becomes 10, 20.
RECT ClientRectOf(HWND dialog, int id)
{
    RECT rect{};
    GetWindowRect(GetDlgItem(dialog, id), &rect);
    POINT corners[2] = {{rect.left, rect.top}, {rect.right, rect.bottom}};
    ScreenToClient(dialog, &corners[0]);
    ScreenToClient(dialog, &corners[1]);
    return {corners[0].x, corners[0].y, corners[1].x, corners[1].y};
}

// Entries with a replyStatus of 0 are left out. A refused call counts like a successful one.
std::size_t CallsTo(Vorlane::Testing::OvantaServerInstance& server, const std::string& method)
{
    std::size_t calls = 0;
    for (const auto& entry : server->GetJournal().Snapshot())
        calls += entry.method == method && entry.replyStatus != 0 ? 1 : 0;
    return calls;
}

// Gives the first match. An absent key and an empty value look the same to the caller.
std::string ParameterOf(const Vorlane::OvantaServer::PresentationRecord& presentation, const std::string& key)
{
    for (const auto& [name, value] : presentation.parameters) {
        if (name == key)
            return value;
    }
    return {};
}

// A fixed time, so tests can compare with text written out in full; the fields not set here stay
// 0.
SYSTEMTIME RoundRecordTime()
{
    SYSTEMTIME recorded{};
    recorded.wYear = 2026;
    recorded.wMonth = 12;
    recorded.wDay = 14;
    recorded.wHour = 9;
    recorded.wMinute = 5;
    return recorded;
}

// Starts things in the order they depend on each other: the server, the uploader that needs its
// address, then the source files and the production. Each failure returns early and leaves m_ready
// unset, so a test has to ask Ready before it runs a production.
RoundPeers::RoundPeers(const RoundSettings& settings)
{
    m_server = std::make_unique<Vorlane::Testing::OvantaServerInstance>(
        "server", [&settings](Vorlane::OvantaServer::ServerConfig& config) {
            config.cloud = settings.cloud;
            if (!settings.profiles.empty()) {
                std::string list = "<profileList>";
                for (const auto& [title, id] : settings.profiles)
                    list += "<profile title=\"" + title + "\" id=\"" + id +
                            "\" supportsImageUploads=\"true\" supportsVideoUploads=\"true\"/>";
                config.userProfiles["alice"] =
                    list + "</profileList><folderTree><folder hash=\"a0\" name=\"Alice\"/></folderTree>";
            }
        });
    if (!m_server->Started())
        return;
    if (settings.browserSignIn) {
        // The sign-in pages are the instance's own, so they name its port.
        const std::string base = ServerBase();
        // The address is known only after a first start, so the pages that contain it need a
        // restart with a changed configuration.
        if (!m_server->RestartWith([&base](Vorlane::OvantaServer::ServerConfig& config) {
                config.useVorlaneLogin = true;
                config.loginUrl = base + "/login";
                config.landingPage = base + "/landing";
            }))
            return;
    }
    m_portavo = std::make_unique<Vorlane::Testing::DebugPortavo>(VORLANE_PORTAVO, m_server->Url());
    if (!m_portavo->Registered()) {
        ADD_FAILURE() << "Portavo did not register";
        return;
    }
    {
        // Being registered does not yet mean answering. This communicator serves only the check
        // and is gone before the plug-in runs.
        CUploaderCommunicator ready;
        if (!m_portavo->WaitUntilReady(ready, m_server->Url())) {
            ADD_FAILURE() << "Portavo did not answer";
            return;
        }
    }

    // The ampersand makes each path one that has to be escaped in the production info and decoded
    // again.
    const fs::path sources = Vorlane::Testing::CurrentRoot() / "Sources" / "R&D";
    fs::create_directories(sources);
    if (!MediaTesting::WriteGridMp4(sources / "movie.mp4", 64, 48, 1, 1, 25)) {
        ADD_FAILURE() << "no test video";
        return;
    }
    std::ofstream(sources / "notes.txt") << "R&D <1>\n";
    m_production.registryKey = kRegistryKey;
    m_production.sources = {Win32::FromUtf8((sources / "movie.mp4").string()),
                            Win32::FromUtf8((sources / "notes.txt").string())};
    m_production.outputFolder = Win32::FromUtf8((Vorlane::Testing::CurrentRoot() / "Productions" / "R&D").string());
    EditorHost::SetRecordingMetadata(m_production, L"Cells <1> & more", L"Line one", RoundRecordTime());
    m_ready = true;
}

// The uploader stops here, before the members and with them its server are destroyed. It is null
// when the constructor gave up early.
RoundPeers::~RoundPeers()
{
    if (m_portavo)
        m_portavo->Stop();
    // The plug-in starts the uploader's service when it finds no uploader.
    Vorlane::Testing::StopAllServices();
}

std::string RoundPeers::ServerBase() const { return Base(m_server->Url()); }

// Only puts the paths together, without looking whether the files exist.
std::vector<fs::path> RoundPeers::RenderedFiles() const
{
    const fs::path folder = Win32::ToUtf8(m_production.outputFolder);
    return {folder / "movie.mp4", folder / "notes.txt", folder / Win32::ToUtf8(EditorHost::kProductionInfoFileName)};
}

void ExpectHandedOver(const RoundOutcome& outcome)
{
    EXPECT_EQ(outcome.result, EditorHost::RunResult::Ran);
    EXPECT_EQ(outcome.phaseFinished, 2) << "once per phase";
    EXPECT_EQ(outcome.progress, std::vector<float>{100.0f}) << "the uploader took the job";
}

// Each call uses a new host and copies its records out before the host goes. If the plug-in does
// not load, the outcome keeps its starting values and the failure is already reported.
RoundOutcome RunInEditor(const EditorHost::Production& production)
{
    RoundOutcome outcome;
    EditorHost::CEditorHost host(production);
    host.OnUnexpectedSlot([](int slot) { ADD_FAILURE() << "the plug-in called slot " << slot; });
    CString error;
    if (!host.LoadPlugin(Win32::FromUtf8(VORLANE_OVANTA_PLUGIN), error)) {
        ADD_FAILURE() << Win32::ToUtf8(error);
        return outcome;
    }
    outcome.result = host.RunProduction();
    for (const auto& event : host.Events())
        outcome.events.push_back(Win32::ToUtf8(event.Text()));
    outcome.phaseFinished = host.PhaseFinishedCount();
    outcome.progress = host.ProgressReports();
    outcome.unexpectedSlots = host.UnexpectedSlots();
    return outcome;
}

std::wstring RoundPeers::SignInWithBrowser(const Win32::LaunchRecorder& launches, const std::string& credentials)
{
    // Only a launch after this point counts. With one recorded earlier, the new one is at index 1,
    // which is read below.
    const std::size_t before = launches.Launches().size();
    if (!PumpUntil([&] { return launches.Launches().size() > before; }, 10s)) {
        ADD_FAILURE() << "the plug-in opened no sign-in page";
        return {};
    }
    const auto launched = launches.Launches()[before];
    if (launched.arguments.empty()) {
        ADD_FAILURE() << "the browser was opened without an address";
        return {};
    }
    const std::wstring opened = launched.arguments[0];
    // The credentials are joined to the address as they stand, so the caller must pass them in the
    // form the address needs.
    const auto hops = BrowserLoginTest::Browse(Win32::ToUtf8(opened) + credentials);
    EXPECT_FALSE(hops.empty());
    return opened;
}

// Asks for the size first and then for the bytes. A missing key, a missing value and a value of
// another type all give an empty result.
std::string SavedProfileValue(const wchar_t* entry, DWORD type)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kSectionKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    DWORD size = 0;
    DWORD found = 0;
    std::string bytes;
    if (RegQueryValueExW(key, entry, nullptr, &found, nullptr, &size) == ERROR_SUCCESS && found == type) {
        bytes.resize(size);
        if (RegQueryValueExW(key, entry, nullptr, &found, reinterpret_cast<LPBYTE>(bytes.data()), &size) !=
            ERROR_SUCCESS)
            bytes.clear();
        // The second query sets size to the bytes it really wrote, which can be fewer than the
        // first one announced.
        bytes.resize(std::min<std::size_t>(bytes.size(), size));
    }
    RegCloseKey(key);
    return bytes;
}

std::wstring SavedProfileString(const wchar_t* entry)
{
    const std::string bytes = SavedProfileValue(entry, REG_SZ);
    std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));
    // Stored strings usually include their closing null, which is cut off here; without one, find
    // gives npos and the whole text is kept.
    return text.substr(0, text.find(L'\0'));
}

} // namespace ProductionRound
