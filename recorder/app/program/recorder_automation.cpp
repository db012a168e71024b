// The methods of IOvantaRecorder: each drives the main frame or the engine
// and answers an HRESULT; nothing crosses the interface as an exception.

#include "recorder/app/program/vorlane_recorder_app.h"

#include "recorder/app/pages/page_interfaces.h"
#include "recorder/app/program/recorder_app_log.h"
#include "recorder/app/program/recorder_strings.h"
#include "recorder/app/shared/automation_frame_interface.h"
#include "recorder/app/shared/main_frame_interface.h"
#include "recorder/upload/uploader_communicator_interface.h"
#include "recording/engine/record_engine_types.h"
#include "foundation/settings/display_information.h"
#include "foundation/settings/hotkey_setting.h"
#include "foundation/settings/user_info.h"
#include "foundation/util/usage_data.h"
#include "foundation/util/version_utils.h"

#include "platform/audio/mmsystem.h"
#include "platform/com/bstr.h"
#include "platform/com/safearray.h"
#include "platform/com/variant.h"
#include "platform/mfc/frame_wnd.h"
#include "platform/mfc/wnd.h"
#include "platform/ui/window.h"
#include "platform/win32/text.h"

using RecorderApp::Log;

namespace {

// The name must be a string literal, because the message is joined from adjacent literals: "Login"
// gives "Login(): Login called".
#define LOG_CALLED(name) LOG4CXX_DEBUG(Log(), name "(): " name " called")

// A one-dimensional array of VT_BSTR variants from index 0, in *out as
// VT_ARRAY | VT_VARIANT. E_FAIL for no texts.
HRESULT TextsAsVariantArray(const std::vector<CString>& texts, VARIANT* out)
{
    // An empty list fails here, so a caller that wants an answer for it has to add an entry first,
    // as GetAudioDevices does.
    if (!out || texts.empty())
        return E_FAIL;
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(texts.size()));
    if (!array)
        return E_OUTOFMEMORY;
    for (LONG i = 0; i < static_cast<LONG>(texts.size()); ++i) {
        CComVariant text(texts[static_cast<std::size_t>(i)].GetString());
        // SafeArrayPutElement stores a copy, so text frees its own string at the end of each pass.
        // On failure, destroying the array also frees the copies made so far.
        if (FAILED(SafeArrayPutElement(array, &i, &text))) {
            SafeArrayDestroy(array);
            return E_OUTOFMEMORY;
        }
    }
    // The output is written only after the array is complete, so a failure leaves the caller's
    // VARIANT as it was. VariantInit does not free old content, so the caller must pass an empty
    // one.
    VariantInit(out);
    out->vt = VT_ARRAY | VT_VARIANT;
    out->parray = array;
    return S_OK;
}

// The caller owns the string and frees it with SysFreeString. An empty text gives an allocated
// empty string and not null, so null can only mean that memory ran out.
HRESULT NewBstr(const CString& text, BSTR* out)
{
    *out = SysAllocStringLen(text.GetString(), static_cast<UINT>(text.GetLength()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

const wchar_t* StateName(OvantaRecorderState state)
{
    switch (state) {
    case orsStopped:
        return L"orsStopped";
    case orsCapturing:
        return L"orsCapturing";
    case orsPaused:
        return L"orsPaused";
    case orsPostRecord:
        return L"orsPostRecord";
    }
    // Reached only by a value outside the enumeration.
    return L"?";
}

// Takes whatever is not hkRecordPause for the stop hotkey, so callers check the key with IsHotkey
// first.
const wchar_t* HotkeyName(OvantaRecorderHotkey key) { return key == hkRecordPause ? kHotkeyRecPause : kHotkeyStop; }

bool IsHotkey(OvantaRecorderHotkey key) { return key == hkRecordPause || key == hkStop; }

// Hotkeys and the system audio setting are stored under this name, which comes from the engine's
// presentation info and not from the signed-in session.
CString EngineUser(IRecordEngine* engine) { return engine->GetPresentationInfo().userName; }

} // namespace

// Works down a ladder in which the first match wins, so the order of the tests is the rule. With
// unfinished business and a paused engine on the start page the answer is orsPostRecord and not
// orsPaused. orsStopped is left for a stopped engine on the start page with nothing pending.
HRESULT VorlaneRecorderApp::GetRecorderState(OvantaRecorderState* pState)
{
    const Frame frame = GetFrame();
    if (!frame)
        return E_FAIL;
    if (!pState)
        return E_POINTER;
    OvantaRecorderState state;
    const wchar_t* reason;
    // GetLastActivePopup returns the window's own handle when none of its popups was active last.
    // A different handle therefore means that a dialog is open over the frame.
    if (::GetLastActivePopup(frame.window->m_hWnd) != frame.window->m_hWnd) {
        state = orsPostRecord;
        reason = L"modal dialog present";
    } else if (frame.automation->GetCurrentPage() == kPostRecordingPage) {
        state = orsPostRecord;
        reason = L"PostRecorder";
    } else if (frame.automation->HasUnfinishedBusiness()) {
        state = orsPostRecord;
        reason = L"unfinished business pending";
    } else if (m_engine->IsPaused()) {
        state = orsPaused;
        reason = L"record engine paused";
    } else if (!m_engine->IsStopped() || frame.automation->GetCurrentPage() != kStartPage) {
        // A stopped engine still counts as capturing when the frame is on another page than the
        // start page.
        state = orsCapturing;
        reason = L"default -> capturing";
    } else {
        state = orsStopped;
        reason = L"record engine stopped";
    }
    // Clients can ask repeatedly, so a line is logged only when the reason changes. Comparing the
    // reason and not the state keeps the three ways into orsPostRecord apart in the log.
    if (m_lastStateReason != reason) {
        m_lastStateReason = reason;
        LOG4CXX_DEBUG(Log(), "GetRecorderState(): OvantaRecorderState = " << Win32::ToUtf8(StateName(state)) << " ("
                                                                          << Win32::ToUtf8(reason) << ")");
    }
    *pState = state;
    return S_OK;
}

// Selects the profile and then starts a real recording, not a test one, marked as started by
// automation. The name is trimmed, so "  Lectures\t" selects "Lectures".
HRESULT VorlaneRecorderApp::StartRecording(BSTR strProfile)
{
    const Frame frame = GetFrame();
    if (!frame)
        return E_FAIL;
    // A null BSTR is a valid empty string in COM, so it is treated like one and ends up with the
    // placeholder name below.
    CString name(strProfile ? strProfile : L"");
    name.Trim();
    if (name.IsEmpty()) {
        LOG4CXX_DEBUG(Log(), "StartRecording(): No profile specified. Using 'Select a profile'.");
        // If the text cannot be loaded the call fails before the frame is touched.
        if (!name.LoadString(IDS_SELECT_A_PROFILE_NAME) || name.IsEmpty())
            return E_FAIL;
    }
    // Counts the request, whether or not the frame then agrees to start. The instance may have no
    // implementation, and then nothing is counted.
    if (auto usage = OvantaUsageData::GetInstance().GetImpl())
        usage->EventTrack(L"PowerPoint Add-in", L"PowerPoint Add-in Used");
    frame.main->SelectProfile(name);
    return frame.main->StartRecording(false, name, true) ? S_OK : E_FAIL;
}

HRESULT VorlaneRecorderApp::StopRecording()
{
    LOG_CALLED("StopRecording");
    const Frame frame = GetFrame();
    if (!frame)
        return E_FAIL;
    return frame.main->StopRecording() ? S_OK : E_FAIL;
}

HRESULT VorlaneRecorderApp::PauseRecording()
{
    LOG_CALLED("PauseRecording");
    const Frame frame = GetFrame();
    if (!frame)
        return E_FAIL;
    return frame.main->TogglePauseResume() ? S_OK : E_FAIL;
}

// Uses the same toggle as PauseRecording, so it is the frame's current state that decides which of
// the two happens.
HRESULT VorlaneRecorderApp::ResumeRecording()
{
    LOG_CALLED("ResumeRecording");
    const Frame frame = GetFrame();
    if (!frame)
        return E_FAIL;
    return frame.main->TogglePauseResume() ? S_OK : E_FAIL;
}

HRESULT VorlaneRecorderApp::GetLoggedInUser(BSTR* pstrUserId)
{
    LOG_CALLED("GetLoggedInUser");
    const Frame frame = GetFrame();
    // The frame is checked before the pointer, so a null pointer gives E_POINTER only while there
    // is a frame.
    if (!frame)
        return E_FAIL;
    if (!pstrUserId)
        return E_POINTER;
    // Stays empty when the user is neither a guest nor signed in, and the answer is then an empty
    // string with S_OK. A guest's name wins over a session that is also signed in.
    CString user;
    if (frame.main->IsGuestPresenter())
        user = m_engine->GetPresentationInfo().fullName;
    else if (frame.main->IsSignedIn())
        user = m_communicator->GetSessionUserName();
    return NewBstr(user, pstrUserId);
}

HRESULT VorlaneRecorderApp::Login(LONG hParentWnd)
{
    LOG_CALLED("Login");
    const Frame frame = GetFrame();
    if (!frame)
        return E_FAIL;
    if (!frame.main->IsSignedIn())
        frame.main->ShowLoginDialog(ClientParent(hParentWnd, frame.window));
    // S_OK means that the dialog was shown or not needed. It does not say that the user signed in,
    // so clients ask GetLoggedInUser for that.
    return S_OK;
}

HRESULT VorlaneRecorderApp::Logout(LONG hParentWnd)
{
    LOG_CALLED("Logout");
    const Frame frame = GetFrame();
    if (!frame)
        return E_FAIL;
    if (frame.main->IsSignedIn())
        frame.main->Logout(ClientParent(hParentWnd, frame.window));
    return S_OK;
}

HRESULT VorlaneRecorderApp::GetUserProfiles(VARIANT* aProfiles)
{
    LOG_CALLED("GetUserProfiles");
    const Frame frame = GetFrame();
    // A null pointer gives E_FAIL here and not E_POINTER, and the tests hold the method to that.
    if (!frame || !aProfiles)
        return E_FAIL;
    const CArray<CProfileCacheData>& cache = frame.main->GetProfileCache();
    std::vector<CString> titles;
    for (INT_PTR i = 0; i < cache.GetSize(); ++i)
        titles.push_back(cache[i].title);
    return TextsAsVariantArray(titles, aProfiles);
}

// Reads the stored setting and needs no frame. The key comes back as an index from 0 to
// kHotkeyNoKey, not as a Windows virtual-key code, and a stored value outside that range is
// answered as kHotkeyNoKey.
HRESULT VorlaneRecorderApp::GetHotkey(OvantaRecorderHotkey key, LONG* pbCtrl, LONG* pbShift, LONG* pbAlt, LONG* pVk)
{
    if (!IsHotkey(key))
        return E_INVALIDARG;
    if (!pbCtrl || !pbShift || !pbAlt || !pVk)
        return E_POINTER;
    HotkeySetting setting;
    CUserInfo(EngineUser(m_engine)).GetHotkey(HotkeyName(key), setting);
    *pbCtrl = setting.ctrl ? 1 : 0;
    *pbShift = setting.shift ? 1 : 0;
    *pbAlt = setting.alt ? 1 : 0;
    *pVk = setting.keyIndex >= 0 && setting.keyIndex <= kHotkeyNoKey ? setting.keyIndex : kHotkeyNoKey;
    return S_OK;
}

HRESULT VorlaneRecorderApp::RegisterHotkey(OvantaRecorderHotkey key, LONG bCtrl, LONG bShift, LONG bAlt, LONG vk)
{
    if (!IsHotkey(key))
        return E_INVALIDARG;
    const Frame frame = GetFrame();
    if (!frame)
        return E_FAIL;
    // Out-of-range indexes are taken as "no key" and not refused: the tests store 47 for both 99
    // and -4.
    if (vk < 0 || vk > kHotkeyNoKey)
        vk = kHotkeyNoKey;
    CUserInfo user(EngineUser(m_engine));
    HotkeySetting recordPause;
    HotkeySetting stop;
    user.GetHotkey(kHotkeyRecPause, recordPause);
    user.GetHotkey(kHotkeyStop, stop);
    HotkeySetting& current = key == hkRecordPause ? recordPause : stop;
    const HotkeySetting& other = key == hkRecordPause ? stop : recordPause;
    current.identifier = key;
    current.Unregister();
    // The two hotkeys may not share a combination, and with Ctrl+Alt+25 on record/pause the same
    // request for stop is refused. "No key" is exempt, so both hotkeys can be without one.
    if (vk != kHotkeyNoKey && bCtrl == other.ctrl && bShift == other.shift && bAlt == other.alt &&
        vk == other.keyIndex)
        return E_INVALIDARG;
    const HotkeySetting wanted(bCtrl != 0, bShift != 0, bAlt != 0, vk, key);
    if (!wanted.Register()) {
        wanted.Unregister();
        return E_FAIL;
    }
    // Stored only after Windows accepted the combination, so a refused one never replaces the
    // user's setting.
    user.SetHotkey(HotkeyName(key), wanted);
    frame.main->EnableHotkeys(TRUE, TRUE);
    return S_OK;
}

HRESULT VorlaneRecorderApp::GetAudioDevices(VARIANT* aProfiles)
{
    LOG_CALLED("GetAudioDevices");
    const Frame frame = GetFrame();
    if (!frame || !aProfiles)
        return E_FAIL;
    CStringArray names;
    frame.automation->GetAudioDeviceNames(names);
    std::vector<CString> texts;
    for (INT_PTR i = 0; i < names.GetSize(); ++i)
        texts.push_back(names[i]);
    // TextsAsVariantArray fails for an empty list, so a machine without inputs is reported as one
    // entry with the "none" text.
    if (texts.empty()) {
        CString none;
        none.LoadString(IDS_AUDIO_NONE);
        texts.push_back(none);
    }
    return TextsAsVariantArray(texts, aProfiles);
}

HRESULT VorlaneRecorderApp::GetSelectedAudioDevice(BSTR* pstrSelectedAudioDevice)
{
    LOG_CALLED("GetSelectedAudioDevice");
    const Frame frame = GetFrame();
    if (!frame)
        return E_FAIL;
    if (!pstrSelectedAudioDevice)
        return E_POINTER;
    return NewBstr(frame.main->GetSelectedAudioDevice(), pstrSelectedAudioDevice);
}

HRESULT VorlaneRecorderApp::SelectAudioDevice(BSTR strAudioDevice)
{
    LOG_CALLED("SelectAudioDevice");
    const Frame frame = GetFrame();
    if (!frame)
        return E_FAIL;
    // A null string is passed on as an empty name, and the frame decides whether that names a
    // device.
    return frame.automation->SelectAudioDevice(CString(strAudioDevice ? strAudioDevice : L"")) ? S_OK : E_FAIL;
}

HRESULT VorlaneRecorderApp::GetAutomaticGainControlEnabled(LONG* bEnabled)
{
    LOG_CALLED("GetAutomaticGainControlEnabled");
    const Frame frame = GetFrame();
    if (!frame || !bEnabled)
        return E_FAIL;
    *bEnabled = frame.automation->IsAutomaticGainControlEnabled() ? 1 : 0;
    return S_OK;
}

HRESULT VorlaneRecorderApp::SetAutomaticGainControlEnabled(LONG bEnabled)
{
    LOG_CALLED("SetAutomaticGainControlEnabled");
    const Frame frame = GetFrame();
    if (!frame)
        return E_FAIL;
    const bool enabled = bEnabled != 0;
    // Without a change there is neither a redraw nor an event, so a sink that sets the same value
    // again from its handler does not set off another round.
    if (frame.automation->IsAutomaticGainControlEnabled() == enabled)
        return S_OK;
    frame.automation->SetAutomaticGainControlEnabled(enabled);
    // The view is checked by a cast as well, since it can be null or of a type without the gain
    // button. The event below is sent whatever the page.
    if (frame.automation->GetCurrentPage() == kStartPage)
        if (auto* page = dynamic_cast<IStartPage*>(frame.automation->GetCurrentPageView()))
            page->UpdateGainButton();
    FireRecorderStatusChanged();
    return S_OK;
}

HRESULT VorlaneRecorderApp::GetAutomaticGainControlFeatureAvailable(LONG* bAvailable)
{
    LOG_CALLED("GetAutomaticGainControlFeatureAvailable");
    const Frame frame = GetFrame();
    if (!frame || !bAvailable)
        return E_FAIL;
    *bAvailable = frame.automation->IsAutomaticGainControlAvailable() ? 1 : 0;
    return S_OK;
}

HRESULT VorlaneRecorderApp::SelectMonitor(LONG nDisplay)
{
    LOG_CALLED("SelectMonitor");
    const Frame frame = GetFrame();
    if (!frame)
        return E_FAIL;
    // Stored before the check, so an index without a monitor is kept although the call fails. With
    // two monitors, 5 is stored and answered with E_FAIL.
    CUserInfo::SetPreferredDesktop(nDisplay);
    std::vector<RECT> monitors;
    // Without display information the list stays empty, and then no index is accepted.
    if (auto display = CreateDisplayInformation())
        display->GetMonitorRects(monitors);
    return nDisplay >= 0 && nDisplay < static_cast<LONG>(monitors.size()) ? S_OK : E_FAIL;
}

HRESULT VorlaneRecorderApp::CheckOutOfDate(LONG)
{
    LOG_CALLED("CheckOutOfDate");
    // S_FALSE is a success code, so a client that only tests SUCCEEDED takes this for success. The
    // argument plays no part.
    return S_FALSE;
}

HRESULT VorlaneRecorderApp::SetSystemAudioEnabled(LONG bEnabled)
{
    const Frame frame = GetFrame();
    if (!frame)
        return E_FAIL;
    const bool enabled = bEnabled != 0;
    // The engine gets the change at once, and the setting is stored for the engine's user. Any
    // value but 0 turns the audio on.
    m_engine->SetSystemAudio(enabled);
    CUserInfo(EngineUser(m_engine)).SetSystemAudioEnabled(enabled);
    return S_OK;
}

HRESULT VorlaneRecorderApp::GetSystemAudioEnabled(LONG* bEnabled)
{
    if (!bEnabled)
        return E_POINTER;
    *bEnabled = m_engine->IsSystemAudioAvailable() ? 1 : 0;
    return S_OK;
}

// Answers 1 when both the Windows check passes and at least one wave output device exists. It
// needs neither the frame nor the engine.
HRESULT VorlaneRecorderApp::IsSystemAudioSupported(LONG* bSupported)
{
    if (!bSupported)
        return E_POINTER;
    *bSupported = IsVistaOrLaterWorkstation() && waveOutGetNumDevs() > 0 ? 1 : 0;
    return S_OK;
}
