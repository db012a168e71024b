#pragma once
// What the dialogs' tests share: a recorder object in this process whose
// answers, failures and calls the test sets and reads, and a fixture with
// the resource library, simulated microphones and the trace file.

#include "platform/gdi/gdiplus/gdiplus_test_support.h"
#include "platform/mfc/mfc.h"
#include "platform/mfc/win_app.h"
#include "testing/golden.h"
#include "recorder/app/automation/ovanta_recorder_automation.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace AddinDialogsTest {

// The two microphones the simulated machine has, in the audio code's order.
inline constexpr wchar_t kFirstMicrophone[] = L"(Microphone) Desk Microphone";
inline constexpr wchar_t kSecondMicrophone[] = L"(Microphone) Headset Microphone";

class FakeRecorder : public IOvantaRecorder {
public:
    struct Hotkey {
        LONG ctrl = 0;
        LONG shift = 0;
        LONG alt = 0;
        LONG key = 47;
    };

    // GetAudioDevices answers these texts as VT_BSTR elements of a VARIANT array.
    std::vector<std::wstring> devices;
    // Replaces the texts when set: fills the VARIANT GetAudioDevices answers.
    std::function<void(VARIANT*)> deviceAnswer;
    std::wstring selectedDevice;
    LONG gainOn = 0;
    LONG gainAvailable = 0;
    LONG systemAudioSupported = 1;
    LONG systemAudioEnabled = 0;
    Hotkey hotkeys[2];
    // A method's name (or "RegisterHotkey1" / "RegisterHotkey2") and the
    // failure it answers with.
    std::map<std::string, HRESULT> failures;
    // Every call that changes something, as "SelectAudioDevice(name)",
    // "SetAutomaticGainControlEnabled(1)", "RegisterHotkey(1,ctrl,shift,alt,key)".
    std::vector<std::string> calls;
    // Every method called, by name, in order.
    std::vector<std::string> methods;

    // The changing calls whose text begins with prefix.
    std::vector<std::string> CallsOf(const std::string& prefix) const;
    ULONG References() const { return references; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }

    HRESULT STDMETHODCALLTYPE GetRecorderState(OvantaRecorderState* state) override;
    HRESULT STDMETHODCALLTYPE StartRecording(BSTR) override;
    HRESULT STDMETHODCALLTYPE StopRecording() override;
    HRESULT STDMETHODCALLTYPE PauseRecording() override;
    HRESULT STDMETHODCALLTYPE ResumeRecording() override;
    HRESULT STDMETHODCALLTYPE GetLoggedInUser(BSTR* user) override;
    HRESULT STDMETHODCALLTYPE Login(LONG) override;
    HRESULT STDMETHODCALLTYPE Logout(LONG) override;
    HRESULT STDMETHODCALLTYPE GetUserProfiles(VARIANT* profiles) override;
    HRESULT STDMETHODCALLTYPE GetHotkey(OvantaRecorderHotkey key, LONG* ctrl, LONG* shift, LONG* alt,
                                        LONG* vk) override;
    HRESULT STDMETHODCALLTYPE RegisterHotkey(OvantaRecorderHotkey key, LONG ctrl, LONG shift, LONG alt,
                                             LONG vk) override;
    HRESULT STDMETHODCALLTYPE GetAudioDevices(VARIANT* devices) override;
    HRESULT STDMETHODCALLTYPE GetSelectedAudioDevice(BSTR* device) override;
    HRESULT STDMETHODCALLTYPE SelectAudioDevice(BSTR device) override;
    HRESULT STDMETHODCALLTYPE GetAutomaticGainControlEnabled(LONG* enabled) override;
    HRESULT STDMETHODCALLTYPE SetAutomaticGainControlEnabled(LONG enabled) override;
    HRESULT STDMETHODCALLTYPE GetAutomaticGainControlFeatureAvailable(LONG* available) override;
    HRESULT STDMETHODCALLTYPE SelectMonitor(LONG) override;
    HRESULT STDMETHODCALLTYPE CheckOutOfDate(LONG) override;
    HRESULT STDMETHODCALLTYPE SetSystemAudioEnabled(LONG enabled) override;
    HRESULT STDMETHODCALLTYPE GetSystemAudioEnabled(LONG* enabled) override;
    HRESULT STDMETHODCALLTYPE IsSystemAudioSupported(LONG* supported) override;

private:
    // Notes the method; its injected failure, else S_OK.
    HRESULT Enter(const std::string& method);

    ULONG references = 1;
};

// A VT_ARRAY | VT_VARIANT vector of these VARIANT makers.
void VariantVector(VARIANT* out, const std::vector<std::function<void(VARIANT&)>>& elements);

class DialogTest : public GdiplusTest::Started {
protected:
    void SetUp() override;
    void TearDown() override;

    // The ordinary and error lines of the add-in's trace file so far.
    std::string TraceLog() const;
    // The control's window in dialog.
    static HWND Control(HWND dialog, int id) { return ::GetDlgItem(dialog, id); }
    // A click at the middle of a control, as the presenter's, then the messages it causes.
    static void ClickControl(HWND dialog, int id);
    // The list's entry at index chosen as the presenter chooses it: selected, then CBN_SELCHANGE.
    static void ChooseEntry(HWND dialog, int id, int index);
    static std::vector<std::wstring> Entries(HWND dialog, int id);
    static std::wstring SelectedText(HWND dialog, int id);
    static bool Checked(HWND dialog, int id) { return ::IsDlgButtonChecked(dialog, id) == BST_CHECKED; }
    static bool Enabled(HWND dialog, int id) { return ::IsWindowEnabled(Control(dialog, id)); }
    static bool Visible(HWND dialog, int id) { return ::IsWindowVisible(Control(dialog, id)); }
    static RECT ChildRect(HWND dialog, int id);
    // Runs dialog modally with steps inside it once it is idle; a dialog the
    // steps leave open fails the test and is ended with -2.
    static INT_PTR RunModal(CDialog& dialog, const std::function<void(HWND)>& steps);

    // The golden pictures of the dialogs.
    static std::string GoldenFolder();

    FakeRecorder recorder;
    CWinApp app{L"Add-in dialogs test"};
};

} // namespace AddinDialogsTest
