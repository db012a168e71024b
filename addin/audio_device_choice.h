#pragma once
// What the two audio dialogs share: recorder calls whose failure is traced
// at the caller and skipped, the recorder's microphone list in a drop-down
// list, and the auto-adjust button's two looks.

#include "addin/addin_trace.h"

#include "platform/mfc/combo_box.h"
#include "platform/win32/cstring.h"
#include "recorder/app/automation/ovanta_recorder_automation.h"

namespace Addin {

// The audio code's name of a missing device.
inline constexpr wchar_t kNoAudioDevice[] = L"(none)";
inline constexpr wchar_t kEnableAutoAdjustTip[] = L"Enable auto adjust";
inline constexpr wchar_t kDisableAutoAdjustTip[] = L"Disable auto adjust";

// The result of a recorder call: a failure is traced as a COM error at
// function and line and gives false.
bool RecorderCallSucceeded(HRESULT hr, const wchar_t* function, int line);

// Calls method(arguments) of recorder (E_POINTER without one); true on success.
#define ADDIN_RECORDER_CALL(recorder, call)                                                                    \
    ::Addin::RecorderCallSucceeded((recorder) ? (recorder)->call : E_POINTER,                                  \
                                   ::AddinTraceDetail::QualifiedName(__PRETTY_FUNCTION__), __LINE__)

// The recorder's selected input; empty when the call fails.
CString ReadSelectedAudioDevice(IOvantaRecorder* recorder);

// Fills list with the recorder's inputs in its order and selects the last
// one named exactly selected, giving its index; without one, "(none)" is
// selected (appended first when missing, and then the list's first entry is
// selected) and the result is -1. A failed read leaves the list to "(none)".
int FillAudioDeviceList(IOvantaRecorder* recorder, CComboBox& list, const CString& selected);

// The auto-adjust button's pictures: normal, hover, pressed, disabled.
struct AutoAdjustLook {
    UINT normal;
    UINT hover;
    UINT pressed;
    UINT disabled;
    const wchar_t* tip;
};
AutoAdjustLook AutoAdjustLookFor(bool gainOn);

} // namespace Addin
