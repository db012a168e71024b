/*
 * Reads the recorder's microphones into a drop-down list and picks the button look for automatic
 * gain. Recorder calls go through ADDIN_RECORDER_CALL, so a null recorder and a failed HRESULT
 * take the same path: one trace line, then an empty value. Callers therefore see an empty name or
 * list, not an error code.
 */
#include "addin/audio_device_choice.h"

#include "addin/format_message_text.h"
#include "addin/resources/addin_resource_ids.h"
#include "addin/safe_array_strings.h"

#include "platform/com/bstr.h"
#include "platform/com/com_error.h"
#include "platform/com/variant.h"

namespace Addin {

bool RecorderCallSucceeded(HRESULT hr, const wchar_t* function, int line)
{
    if (SUCCEEDED(hr))
        return true;
    // The cast prints the HRESULT's bits unsigned: E_POINTER appears as 0x80004003.
    AddinTraceFormat(function, line, FormatMessageText(L"COM error 0x%1!08X!", static_cast<DWORD>(hr)));
    return false;
}

CString ReadSelectedAudioDevice(IOvantaRecorder* recorder)
{
    CComBSTR name;
    if (!ADDIN_RECORDER_CALL(recorder, GetSelectedAudioDevice(&name)))
        return CString();
    return name.m_str ? CString(name.m_str) : CString();
}

int FillAudioDeviceList(IOvantaRecorder* recorder, CComboBox& list, const CString& selected)
{
    ADDIN_TRACE(L"calling iface->GetAudioDevices");
    CStringArray names;
    {
        CComVariant devices;
        if (ADDIN_RECORDER_CALL(recorder, GetAudioDevices(&devices))) {
            try {
                SafeArrayToStringArray(&devices, names);
            } catch (const _com_error& error) {
                ADDIN_TRACE_ERROR(FormatMessageText(L"COM error 0x%1!08X!", static_cast<DWORD>(error.Error())));
                // The conversion may have added names before it threw, so a partial list is
                // dropped.
                names.RemoveAll();
            }
        }
    }
    int found = -1;
    for (INT_PTR i = 0; i < names.GetSize(); ++i) {
        // The index comes from AddString, not from i, because the list is not emptied here and
        // earlier entries would shift it.
        const int at = list.AddString(names[i]);
        if (at >= 0 && names[i] == selected)
            found = at;
    }
    if (found != -1) {
        list.SetCurSel(found);
    } else if (list.SelectString(-1, kNoAudioDevice) == CB_ERR) {
        list.AddString(kNoAudioDevice);
        list.SetCurSel(0);
    }
    // Still -1 when a fallback entry was selected above, so the caller can tell that selected was
    // not matched.
    return found;
}

AutoAdjustLook AutoAdjustLookFor(bool gainOn)
{
    if (gainOn)
        return {IDP_AUTO_ADJUST_ON, IDP_AUTO_ADJUST_ON_HOVER, IDP_AUTO_ADJUST_ON_PRESSED, IDP_AUTO_ADJUST_DISABLED,
                kDisableAutoAdjustTip};
    return {IDP_AUTO_ADJUST_OFF, IDP_AUTO_ADJUST_OFF_HOVER, IDP_AUTO_ADJUST_OFF_PRESSED, IDP_AUTO_ADJUST_DISABLED,
            kEnableAutoAdjustTip};
}

} // namespace Addin
