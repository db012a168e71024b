/*
 * Lets dialog tests run against a recorder held in memory and drive real windows with clicks and
 * messages. DialogTest's SetUp installs the simulated devices, the resource library and the
 * recorder's starting values, all before a dialog is created. The recorder's own methods pass
 * through Enter, which notes the call and looks up an injected failure. RunModal opens a dialog
 * and runs the test's steps inside its message loop, where the helpers below find controls by id.
 * Afterwards the test reads what the recorder stored and noted.
 */
#include "addin/dialogs_test_support.h"

#include "foundation/settings/app_locations.h"
#include "platform/com/bstr.h"
#include "platform/com/safearray.h"
#include "platform/com/variant.h"
#include "platform/devices/testing/devices_test_api.h"
#include "platform/mfc/mfc_test_support.h"
#include "platform/win32/module.h"
#include "platform/win32/resources.h"
#include "platform/win32/system_info.h"
#include "platform/win32/text.h"
#include "testing/temp_root.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace AddinDialogsTest {

namespace {

// Two microphones on two cards, in that order.
const char* kMachine = R"xml(<devices version="1">
  <usb id="desk" vid="f0f0" pid="0001">
    <audio mi="00" name="Desk Microphone" card="c1" formats="22050/1/16" signal="silence"/>
  </usb>
  <usb id="head" vid="f0f0" pid="0002">
    <audio mi="00" name="Headset Microphone" card="c2" formats="22050/1/16" signal="silence"/>
  </usb>
  <card id="c1" name="Onboard Sound"><line dst="speakers" type="speakers" name="Speakers"/></card>
  <card id="c2" name="Headset"><line dst="speakers" type="speakers" name="Headset"/></card>
</devices>)xml";

// A null BSTR is COM's empty string, so it is turned into "" before conversion.
std::string Narrow(const wchar_t* text) { return Win32::ToUtf8(CString(text ? text : L"")); }

// The static loads the library once per process and it is not unloaded here, so the handle stays
// valid from test to test. A failed load is kept as null too, which SetUp asserts against.
HMODULE ResourceLibrary()
{
    static HMODULE module = ::LoadLibraryW(Win32::FromUtf8(VORLANE_ADDIN_RESOURCES));
    return module;
}

} // namespace

std::vector<std::string> FakeRecorder::CallsOf(const std::string& prefix) const
{
    std::vector<std::string> found;
    // rfind with position 0 matches only at the start: "RegisterHotkey(1" finds
    // "RegisterHotkey(1,0,0,0,47)" but not "RegisterHotkey(2,0,0,0,47)".
    for (const std::string& call : calls)
        if (call.rfind(prefix, 0) == 0)
            found.push_back(call);
    return found;
}

// The name is noted before the failure lookup, so methods also lists calls that were made to fail.
// Keys in failures must equal the passed text exactly; an unknown key has no effect.
HRESULT FakeRecorder::Enter(const std::string& method)
{
    methods.push_back(method);
    const auto failure = failures.find(method);
    return failure == failures.end() ? S_OK : failure->second;
}

HRESULT FakeRecorder::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IOvantaRecorder) {
        *object = static_cast<IOvantaRecorder*>(this);
        // The caller owns a reference for the pointer it receives. The count only records balance:
        // Release deletes nothing, since the fixture holds the recorder as a member.
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT FakeRecorder::GetTypeInfoCount(UINT* count)
{
    if (count)
        *count = 0;
    return S_OK;
}

// The out value is written before Enter, so it is set even when an injected failure is returned.
HRESULT FakeRecorder::GetRecorderState(OvantaRecorderState* state)
{
    *state = orsStopped;
    return Enter("GetRecorderState");
}
HRESULT FakeRecorder::StartRecording(BSTR) { return Enter("StartRecording"); }
HRESULT FakeRecorder::StopRecording() { return Enter("StopRecording"); }
HRESULT FakeRecorder::PauseRecording() { return Enter("PauseRecording"); }
HRESULT FakeRecorder::ResumeRecording() { return Enter("ResumeRecording"); }
HRESULT FakeRecorder::GetLoggedInUser(BSTR* user)
{
    *user = nullptr;
    return Enter("GetLoggedInUser");
}
HRESULT FakeRecorder::Login(LONG) { return Enter("Login"); }
HRESULT FakeRecorder::Logout(LONG) { return Enter("Logout"); }
HRESULT FakeRecorder::GetUserProfiles(VARIANT* profiles)
{
    VariantInit(profiles);
    return Enter("GetUserProfiles");
}

HRESULT FakeRecorder::GetHotkey(OvantaRecorderHotkey key, LONG* ctrl, LONG* shift, LONG* alt, LONG* vk)
{
    // The key's number is part of the name, so a test can fail one hotkey and leave the other
    // working.
    if (const HRESULT hr = Enter("GetHotkey" + std::to_string(key)); FAILED(hr))
        return hr;
    if (key != hkRecordPause && key != hkStop)
        return E_INVALIDARG;
    const Hotkey& hotkey = hotkeys[key - 1];
    *ctrl = hotkey.ctrl;
    *shift = hotkey.shift;
    *alt = hotkey.alt;
    *vk = hotkey.key;
    return S_OK;
}

HRESULT FakeRecorder::RegisterHotkey(OvantaRecorderHotkey key, LONG ctrl, LONG shift, LONG alt, LONG vk)
{
    // Noted ahead of the failure check, so calls holds refused attempts as well. The stored hotkey
    // changes only on success.
    calls.push_back("RegisterHotkey(" + std::to_string(key) + "," + std::to_string(ctrl) + "," +
                    std::to_string(shift) + "," + std::to_string(alt) + "," + std::to_string(vk) + ")");
    if (const HRESULT hr = Enter("RegisterHotkey" + std::to_string(key)); FAILED(hr))
        return hr;
    // Must come before the array access: hotkeys has two slots, indexed by key - 1, so key 2 uses
    // hotkeys[1].
    if (key != hkRecordPause && key != hkStop)
        return E_INVALIDARG;
    hotkeys[key - 1] = {ctrl, shift, alt, vk};
    return S_OK;
}

// An injected failure wins over deviceAnswer, and deviceAnswer wins over devices. On failure the
// answer stays VT_EMPTY, so the caller can clear it as usual.
HRESULT FakeRecorder::GetAudioDevices(VARIANT* answer)
{
    VariantInit(answer);
    if (const HRESULT hr = Enter("GetAudioDevices"); FAILED(hr))
        return hr;
    if (deviceAnswer) {
        deviceAnswer(answer);
        return S_OK;
    }
    std::vector<std::function<void(VARIANT&)>> elements;
    // Each maker owns a copy of its name. The string it allocates belongs to the array element and
    // is freed when the receiver clears the VARIANT.
    for (const std::wstring& name : devices)
        elements.push_back([name](VARIANT& v) {
            v.vt = VT_BSTR;
            v.bstrVal = SysAllocString(name.c_str());
        });
    VariantVector(answer, elements);
    return S_OK;
}

// Answers null on failure and otherwise a new string that the caller must free.
HRESULT FakeRecorder::GetSelectedAudioDevice(BSTR* device)
{
    *device = nullptr;
    if (const HRESULT hr = Enter("GetSelectedAudioDevice"); FAILED(hr))
        return hr;
    *device = SysAllocString(selectedDevice.c_str());
    return S_OK;
}

HRESULT FakeRecorder::SelectAudioDevice(BSTR device)
{
    calls.push_back("SelectAudioDevice(" + Narrow(device) + ")");
    if (const HRESULT hr = Enter("SelectAudioDevice"); FAILED(hr))
        return hr;
    // Later GetSelectedAudioDevice calls answer this name. It is not checked against devices, so a
    // test can select a microphone that is not listed.
    selectedDevice = device ? device : L"";
    return S_OK;
}

HRESULT FakeRecorder::GetAutomaticGainControlEnabled(LONG* enabled)
{
    *enabled = gainOn;
    return Enter("GetAutomaticGainControlEnabled");
}

HRESULT FakeRecorder::SetAutomaticGainControlEnabled(LONG enabled)
{
    calls.push_back("SetAutomaticGainControlEnabled(" + std::to_string(enabled) + ")");
    if (const HRESULT hr = Enter("SetAutomaticGainControlEnabled"); FAILED(hr))
        return hr;
    gainOn = enabled;
    return S_OK;
}

HRESULT FakeRecorder::GetAutomaticGainControlFeatureAvailable(LONG* available)
{
    *available = gainAvailable;
    return Enter("GetAutomaticGainControlFeatureAvailable");
}

HRESULT FakeRecorder::SelectMonitor(LONG) { return Enter("SelectMonitor"); }
HRESULT FakeRecorder::CheckOutOfDate(LONG) { return Enter("CheckOutOfDate"); }

HRESULT FakeRecorder::SetSystemAudioEnabled(LONG enabled)
{
    calls.push_back("SetSystemAudioEnabled(" + std::to_string(enabled) + ")");
    if (const HRESULT hr = Enter("SetSystemAudioEnabled"); FAILED(hr))
        return hr;
    systemAudioEnabled = enabled;
    return S_OK;
}

HRESULT FakeRecorder::GetSystemAudioEnabled(LONG* enabled)
{
    *enabled = systemAudioEnabled;
    return Enter("GetSystemAudioEnabled");
}

HRESULT FakeRecorder::IsSystemAudioSupported(LONG* supported)
{
    *supported = systemAudioSupported;
    return Enter("IsSystemAudioSupported");
}

// Each maker fills one element, which starts as VT_EMPTY; a maker that does nothing leaves it so.
// The array passes to out, whose old content is overwritten without being cleared, so out must
// hold nothing that needs freeing.
void VariantVector(VARIANT* out, const std::vector<std::function<void(VARIANT&)>>& elements)
{
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(elements.size()));
    VARIANT* data = nullptr;
    SafeArrayAccessData(array, reinterpret_cast<void**>(&data));
    for (std::size_t i = 0; i < elements.size(); ++i)
        elements[i](data[i]);
    // Ends the lock taken by SafeArrayAccessData; a locked array cannot be destroyed, so the
    // receiver's clear would fail.
    SafeArrayUnaccessData(array);
    out->vt = VT_ARRAY | VT_VARIANT;
    out->parray = array;
}

// A failed assertion leaves SetUp at once, so the later steps can rely on the devices and the
// library being there.
void DialogTest::SetUp()
{
    GdiplusTest::Started::SetUp();
    ASSERT_EQ(Devices::Test::UseMachine(kMachine), "");
    Devices::Test::UseManualClock();
    ASSERT_NE(ResourceLibrary(), nullptr) << VORLANE_ADDIN_RESOURCES;
    // Dialogs find their resources through AfxGetResourceHandle, so this has to precede the first
    // dialog.
    AfxSetResourceHandle(ResourceLibrary());
    // Ordinary trace entries too.
    const std::filesystem::path folder = Win32::ToUtf8(GetUserLocalDataFolder());
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "OvantaPptAddin.debug") << "\n";
    recorder.devices = {kFirstMicrophone, kSecondMicrophone};
    // The second microphone is selected, so a list that merely shows its first entry does not pass
    // for a correct one.
    recorder.selectedDevice = kSecondMicrophone;
}

void DialogTest::TearDown()
{
    AfxSetResourceHandle(nullptr);
    GdiplusTest::Started::TearDown();
}

// A trace file that does not exist yet gives an empty string.
std::string DialogTest::TraceLog() const
{
    const std::filesystem::path file =
        std::filesystem::path(Win32::ToUtf8(GetUserLocalDataFolder())) / "OvantaPptAddin.log";
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void DialogTest::ClickControl(HWND dialog, int id)
{
    const POINT centre = MfcTest::CenterOf(Control(dialog, id));
    Ui::Test::Click(centre.x, centre.y);
    MfcTest::Pump();
}

// CB_SETCURSEL sends no notification by itself, so the dialog would not notice the change without
// the WM_COMMAND that follows.
void DialogTest::ChooseEntry(HWND dialog, int id, int index)
{
    HWND list = Control(dialog, id);
    ::SendMessage(list, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    ::SendMessage(dialog, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
    MfcTest::Pump();
}

std::vector<std::wstring> DialogTest::Entries(HWND dialog, int id)
{
    std::vector<std::wstring> entries;
    HWND list = Control(dialog, id);
    const int count = static_cast<int>(::SendMessage(list, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        // The length excludes the terminator, which CB_GETLBTEXT also writes; it lands on the null
        // that std::wstring keeps after its last character.
        std::wstring text(static_cast<std::size_t>(::SendMessage(list, CB_GETLBTEXTLEN, i, 0)), L'\0');
        ::SendMessage(list, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text.data()));
        entries.push_back(text);
    }
    return entries;
}

std::wstring DialogTest::SelectedText(HWND dialog, int id)
{
    const int index = static_cast<int>(::SendMessage(Control(dialog, id), CB_GETCURSEL, 0, 0));
    // CB_GETCURSEL gives CB_ERR, a negative value, when nothing is selected.
    if (index < 0)
        return L"";
    return Entries(dialog, id).at(static_cast<std::size_t>(index));
}

// GetWindowRect answers in screen coordinates. Mapping the rectangle as two points moves both
// corners into the dialog's client area, so the result does not depend on where the dialog stands.
RECT DialogTest::ChildRect(HWND dialog, int id)
{
    RECT rect{};
    ::GetWindowRect(Control(dialog, id), &rect);
    ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// DoModal blocks, so the steps are queued first and run from inside its loop. They then queue a
// second callback that acts only if the dialog is still open, which keeps a forgotten answer from
// hanging the test run.
INT_PTR DialogTest::RunModal(CDialog& dialog, const std::function<void(HWND)>& steps)
{
    // Shared because the second callback can still be waiting after this function has returned. It
    // then reads false from its own copy of the pointer and leaves the dialog reference alone.
    auto open = std::make_shared<bool>(true);
    Ui::Test::RunInNextModalLoop([&dialog, &steps, open](HWND modal) {
        steps(modal);
        // Runs once the loop is idle again, which it is only while the dialog is open.
        Ui::Test::RunInNextModalLoop([&dialog, open](HWND) {
            if (!*open)
                return;
            // ADD_FAILURE records the failure without leaving the callback, so EndDialog still
            // runs and DoModal returns -2.
            ADD_FAILURE() << "the dialog is still open";
            dialog.EndDialog(-2);
        });
    });
    const INT_PTR result = dialog.DoModal();
    *open = false;
    return result;
}

std::string DialogTest::GoldenFolder() { return VORLANE_ADDIN_DIALOGS_GOLDEN_DIR; }

} // namespace AddinDialogsTest
