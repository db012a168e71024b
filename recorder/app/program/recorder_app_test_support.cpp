/*
 * Stands in for what surrounds the application object, so that its methods can be called and their
 * effects read back. The frame notes the commands it gets as text and answers from its fields, the
 * sink counts the events it hears, and the fixture joins both to an application. SetUp makes the
 * application, MakeFrame then gives it a main window, and TearDown takes the frame away before the
 * application.
 */
#include "recorder/app/program/recorder_app_test_support.h"

#include "recorder/app/program/recorder_strings.h"

#include "platform/mfc/afx_ole.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/window.h"

namespace RecorderAppTest {

namespace {

std::wstring Flag(bool value) { return value ? L"true" : L"false"; }

} // namespace

ScriptedFrame::ScriptedFrame()
{
    profiles.Add(CProfileCacheData{L"Lectures", 1, true, true});
    profiles.Add(CProfileCacheData{L"Seminars", 2, true, true});
    audioDevices.Add(L"Line In");
    audioDevices.Add(L"USB Microphone");
}

BOOL ScriptedFrame::EnableHotkeys(BOOL enable, BOOL showErrors)
{
    Note(L"EnableHotkeys(" + Flag(enable) + L"," + Flag(showErrors) + L")");
    return TRUE;
}

BOOL ScriptedFrame::StopRecording()
{
    Note(L"StopRecording()");
    return stopped;
}

BOOL ScriptedFrame::TogglePauseResume()
{
    Note(L"TogglePauseResume()");
    return toggled;
}

// The parent goes to lastParent and not into the note, so a test checks it apart from the call
// list.
void ScriptedFrame::ShowLoginDialog(CWnd* parent)
{
    Note(L"ShowLoginDialog()");
    lastParent = parent;
}

bool ScriptedFrame::StartRecording(bool test, const CString& name, bool startedByAutomation)
{
    Note(L"StartRecording(" + Flag(test) + L"," + std::wstring(name.GetString()) + L"," + Flag(startedByAutomation) +
         L")");
    return started;
}

void ScriptedFrame::SelectProfile(const CString& name) { Note(L"SelectProfile(" + std::wstring(name.GetString()) + L")"); }

void ScriptedFrame::Logout(CWnd* parent)
{
    Note(L"Logout()");
    lastParent = parent;
}

// Replaces what the caller's list held, so names must not be audioDevices itself. A query like
// this leaves no note.
void ScriptedFrame::GetAudioDeviceNames(CStringArray& names)
{
    names.RemoveAll();
    for (INT_PTR i = 0; i < audioDevices.GetSize(); ++i)
        names.Add(audioDevices[i]);
}

bool ScriptedFrame::SelectAudioDevice(const CString& name)
{
    Note(L"SelectAudioDevice(" + std::wstring(name.GetString()) + L")");
    return audioSelected;
}

void ScriptedFrame::SetAutomaticGainControlEnabled(bool enabled)
{
    Note(L"SetAutomaticGainControlEnabled(" + Flag(enabled) + L")");
    // Kept so that the next IsAutomaticGainControlEnabled answers the new value, which the
    // application compares with before it sets anything.
    gainEnabled = enabled;
}

HRESULT EventSink::QueryInterface(REFIID iid, void** object)
{
    // One IDispatch pointer serves the three interfaces, since a dispinterface is called through
    // IDispatch::Invoke.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
        (!m_dispatchOnly && IsEqualIID(iid, DIID__IRecorderEvents))) {
        *object = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT EventSink::Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                          UINT*)
{
    ++heard;
    // A malformed call is still counted, and wellFormed never goes back to true.
    if (id != DISPID_RecorderStatusChanged || !IsEqualIID(iid, IID_NULL) || lcid != 0x400 ||
        flags != DISPATCH_METHOD || !params || params->cArgs != 0)
        wellFormed = false;
    return m_result;
}

void AppFixture::SetUp()
{
    GdiplusTest::Started::SetUp();
    RegisterRecorderAppStrings();
    app = std::make_unique<VorlaneRecorderApp>(&engine, &communicator);
}

void AppFixture::TearDown()
{
    // The frame goes first because DestroyFrame still writes to the application's m_pMainWnd.
    DestroyFrame();
    app.reset();
    // The application lock the references took stays with this test.
    while (!AfxOleCanExitApp())
        AfxOleUnlockApp();
    GdiplusTest::Started::TearDown();
}

ScriptedFrame& AppFixture::MakeFrame()
{
    frame = new ScriptedFrame(); // deletes itself with its window
    // EXPECT and not ASSERT, because a fatal assertion cannot stand in a function that returns a
    // value.
    EXPECT_TRUE(frame->Create(nullptr, L"Scripted frame"));
    app->m_pMainWnd = frame;
    return *frame;
}

void AppFixture::DestroyFrame()
{
    // The frame is deleted with its window, so a test that destroys the window itself must set
    // frame to null before this runs.
    if (frame && ::IsWindow(frame->m_hWnd)) {
        frame->DestroyWindow();
        // The main window's end posted the thread's WM_QUIT, as it ends the
        // program; the cases and tests after it run their own loops here.
        MSG quit;
        ::PeekMessage(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    }
    frame = nullptr;
    if (app)
        app->m_pMainWnd = nullptr;
}

} // namespace RecorderAppTest
