#pragma once
// Whole productions in the editor stand-in with the deliverable OvantaPlugin.so,
// the real uploader and the Ovanta test server. The plug-in's dialogs are
// driven only by their template control ids: a script of steps, each run in
// the next idle modal loop of the dialog it names.
//
//   RoundSettings settings;
//   settings.browserSignIn = true;
//   RoundPeers peers(settings);
//   Win32::LaunchRecorder launches;
//   ModalScript script;
//   script.Then(Dialog::Browser, peers.BrowserSignInStep(launches))
//       .Then(Dialog::Profile, [](HWND) { Ui::Test::PressKey(VK_ESCAPE); });
//   const RoundOutcome outcome = peers.RunProduction();

#include "platform/outside/editorhost/editor_host.h"
#include "platform/shell/launch.h"
#include "platform/ui/ui_types.h"

#include "testing/ovanta_server_fixture.h"
#include "testing/portavo_fixture.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ProductionRound {

// The dialogs of a round, each known by a control only it has.
enum class Dialog { Preparing, SignIn, Browser, Profile, Results, Other };
Dialog Identify(HWND modal);
const char* NameOf(Dialog dialog);

// Steps for the plug-in's modal loops. Each step runs once, in order, in the
// first idle loop of its dialog; loops of other dialogs pass it by. Every
// modal window seen is recorded. The script's callback lives on in the
// process-wide queue after the script ends, then as a no-op.
class ModalScript {
public:
    ModalScript();
    ~ModalScript();
    ModalScript(const ModalScript&) = delete;
    ModalScript& operator=(const ModalScript&) = delete;

    ModalScript& Then(Dialog dialog, std::function<void(HWND modal)> step);
    // The dialogs whose loops ran idle at least once, in order of appearance.
    std::vector<Dialog> Seen() const;
    std::size_t Pending() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

// Dispatches the calling thread's messages until done() or the time-out.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Text of a dialog control.
std::wstring ControlText(HWND dialog, int id);
// Puts the focus on a dialog control, selects its text and types text.
void TypeInto(HWND dialog, int id, const std::wstring& text);
// A click on the middle of an enabled, visible control.
void ClickControl(HWND dialog, int id);
// The items of a combo box, first to last.
std::vector<std::wstring> ComboItems(HWND dialog, int id);
bool IsShown(HWND dialog, int id);
// Pumps until the profile dialog's list has its items.
bool ProfilesArrived(HWND profileDialog);
bool IsEnabled(HWND dialog, int id);
// The texts of the dialog's visible descendants, one a line.
std::wstring VisibleTexts(HWND dialog);
// The clipboard's CF_UNICODETEXT; "<none>" when it holds none.
std::wstring ClipboardText();
// The control's place in the dialog's client area.
RECT ClientRectOf(HWND dialog, int id);

// The record time of the rounds' productions: 2026-12-14 09:05.
SYSTEMTIME RoundRecordTime();

struct RoundSettings {
    bool browserSignIn = false;
    bool cloud = false;
    // alice's profiles as title and id; empty keeps the server's one.
    std::vector<std::pair<std::string, std::string>> profiles;
};

// What the editor saw of one production.
struct RoundOutcome {
    EditorHost::RunResult result = EditorHost::RunResult::Failed;
    std::vector<std::string> events;
    int phaseFinished = 0;
    std::vector<float> progress;
    std::vector<int> unexpectedSlots;
};

// The production ran, each of its two phases finished once, and the editor
// learnt once that the uploader took the job.
void ExpectHandedOver(const RoundOutcome& outcome);

// One production through the editor stand-in, with the plug-in loaded from
// its build folder. Unexpected slots fail the test as they happen.
RoundOutcome RunInEditor(const EditorHost::Production& production);

// The peers of a round: the test server (alice / secret) and the uploader
// registered against it, and a production of a small video and a note
// rendered into the test's root.
class RoundPeers {
public:
    explicit RoundPeers(const RoundSettings& settings);
    ~RoundPeers();

    bool Ready() const { return m_ready; }
    Vorlane::Testing::OvantaServerInstance& Server() { return *m_server; }
    Vorlane::Testing::DebugPortavo& Portavo() { return *m_portavo; }
    std::string ServerBase() const; // "http://127.0.0.1:port"

    // The production handed to the editor; its metadata may be changed.
    EditorHost::Production& Production() { return m_production; }
    // The rendered files that become the presentation's files.
    std::vector<std::filesystem::path> RenderedFiles() const;

    RoundOutcome RunProduction() { return RunInEditor(m_production); }

    // The browser's part of a browser sign-in: waits (pumping) for the
    // plug-in to open the sign-in page, then signs alice in on the server's
    // page. The address opened; empty when nothing was opened in time.
    std::wstring SignInWithBrowser(const Win32::LaunchRecorder& launches,
                                   const std::string& credentials = "&userName=alice&password=secret");
    // SignInWithBrowser as the step of the browser sign-in dialog.
    std::function<void(HWND)> BrowserSignInStep(const Win32::LaunchRecorder& launches)
    {
        return [this, &launches](HWND) { SignInWithBrowser(launches); };
    }

private:
    std::unique_ptr<Vorlane::Testing::OvantaServerInstance> m_server;
    std::unique_ptr<Vorlane::Testing::DebugPortavo> m_portavo;
    EditorHost::Production m_production;
    bool m_ready = false;
};

// How many requests of the method the server answered.
std::size_t CallsTo(Vorlane::Testing::OvantaServerInstance& server, const std::string& method);
// A parameter of the presentation's creation; empty when absent.
std::string ParameterOf(const Vorlane::OvantaServer::PresentationRecord& presentation, const std::string& key);

// A value of the plug-in's "Ovanta" section under the editor's key, as its
// bytes; empty when missing or of another type.
std::string SavedProfileValue(const wchar_t* entry, DWORD type);
std::wstring SavedProfileString(const wchar_t* entry);

} // namespace ProductionRound
