/*
 * Supplies what the pages inherit: a background chosen once at construction, space notices that do
 * nothing unless overridden, and a window style settled just before creation.
 */
#include "recorder/app/pages/recorder_page_view_base.h"

#include "foundation/settings/app_locations.h"
#include "recording/audio/audio_controller.h"

IMPLEMENT_DYNAMIC(RecorderPageViewBase, CFormView)

COLORREF PageBackgroundColour(bool portable) { return portable ? 0x333333 : 0xBEBEBE; }

RecorderPageViewBase::RecorderPageViewBase(UINT templateId)
    : CFormView(templateId), backgroundColour(PageBackgroundColour(IsPortableMode()))
{
}

// Frees the controller the frame handed over; deleting null does nothing.
RecorderPageViewBase::~RecorderPageViewBase() { delete audioController; }

void RecorderPageViewBase::OnRecordingSpaceInfo(int, int) {}
void RecorderPageViewBase::OnRecordingSpaceLow(WPARAM, LPARAM) {}
void RecorderPageViewBase::OnRecordingSpaceCritical(WPARAM, LPARAM) {}
void RecorderPageViewBase::OnRecordingSpaceOk(WPARAM, LPARAM) {}

BOOL RecorderPageViewBase::PreCreateWindow(CREATESTRUCT& cs)
{
    if (!CFormView::PreCreateWindow(cs))
        return FALSE;
    // Comes after the base call so that its style changes are replaced too.
    if (plainChildWindow) {
        cs.style = WS_CHILD;
        cs.dwExStyle = 0;
    }
    return TRUE;
}
