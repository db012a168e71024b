/*
 * Builds the pages' surroundings for the tests: device descriptions in XML, the host's message
 * handling and the steps that bring a page to life. A fixture passes one of the descriptions to
 * the device simulation, then calls MakePage, which connects the page to the scripted objects
 * before its window exists. Messages the page sends to its host arrive through the message map.
 */
#include "recorder/app/views/views_test_support.h"

#include "recorder/app/dialogs/camera_preview.h"

#include "platform/mfc/message_map.h"
#include "platform/mfc/tooltip_ctrl.h"
#include "platform/ui/ui.h"
#include "recording/audio/audio_messages.h"
#include "testing/xvfb.h"

namespace ViewsTest {

// The first two handlers only record their parameters for a test to read; the third does real work
// for the camera preview.
BEGIN_MESSAGE_MAP(HostFrame, CFrameWnd)
    ON_MESSAGE(WM_USER + 0x95, &HostFrame::OnPageInitialised)
    ON_MESSAGE(WM_RECORDER_LOST_AUDIO, &HostFrame::OnLostAudio)
    ON_MESSAGE(WM_ATTACH_CAMERA_PREVIEW, &HostFrame::OnAttachCamera)
END_MESSAGE_MAP()

const char* const kThreeMicrophones = R"xml(<devices version="1">
  <usb id="mic1" vid="f0f0" pid="0001">
    <audio mi="00" name="First Card" card="c1" formats="22050/1/16" signal="silence"/>
  </usb>
  <usb id="mic2" vid="f0f0" pid="0002">
    <audio mi="00" name="Second Card" card="c2" formats="22050/1/16" signal="silence"/>
  </usb>
  <usb id="mic3" vid="f0f0" pid="0003">
    <audio mi="00" name="Third Card" card="c3" formats="22050/1/16" signal="silence"/>
  </usb>
  <card id="c1" name="First Card"><line dst="speakers" type="speakers" name="Speakers"/></card>
  <card id="c2" name="Second Card"><line dst="speakers" type="speakers" name="Speakers"/></card>
  <card id="c3" name="Third Card"><line dst="speakers" type="speakers" name="Speakers"/></card>
</devices>)xml";

// The camera shows one solid colour, so a picture of it does not depend on which frame was caught.
const char* const kMicrophonesAndACamera = R"xml(<devices version="1">
  <usb id="mic1" vid="f0f0" pid="0001">
    <audio mi="00" name="First Card" card="c1" formats="22050/1/16" signal="silence"/>
  </usb>
  <usb id="cam" vid="f0d1" pid="1001" serial="cam">
    <video mi="00" name="Desk Camera" picture="solid #3080C0">
      <format subtype="YUY2" size="320x240" fps="15"/>
    </video>
  </usb>
  <card id="c1" name="First Card"><line dst="speakers" type="speakers" name="Speakers"/></card>
</devices>)xml";

// wParam carries the preview object itself, which has to stay alive until the handler returns. The
// attaching runs on the thread that owns the host window.
LRESULT HostFrame::OnAttachCamera(WPARAM wParam, LPARAM)
{
    return reinterpret_cast<CCameraPreview*>(wParam)->AttachCamera() ? 1 : 0;
}

const char* const kOneMicrophone = R"xml(<devices version="1">
  <usb id="mic1" vid="f0f0" pid="0001">
    <audio mi="00" name="First Card" card="c1" formats="22050/1/16" signal="silence"/>
  </usb>
  <card id="c1" name="First Card"><line dst="speakers" type="speakers" name="Speakers"/></card>
</devices>)xml";

bool MakePage(RecorderPageViewBase* page, HostFrame& host, ScriptedFrame& frame, ScriptedEngine& engine,
              AutomaticGainSetting* gain, bool test)
{
    // These are set before Create, because creating the window already runs the page's message
    // handlers.
    page->recordEngine = &engine;
    page->mainFrame = &frame;
    page->gainSetting = gain;
    page->isTestRecording = test;
    page->teamMatches = true;
    CCreateContext context;
    if (!page->Create(nullptr, nullptr, AFX_WS_DEFAULT_VIEW, CRect(0, 0, 0, 0), &host, AFX_IDW_PANE_FIRST, &context))
        return false;
    // Tests later find the page through the host's GetActiveView.
    host.SetActiveView(page);
    page->OnInitialUpdate();
    return true;
}

bool PumpUntil(const std::function<bool()>& done) { return Vorlane::Testing::PumpUntil(done, 20000); }

std::wstring TipText(CToolTipCtrl& tip, CWnd& control)
{
    CString text;
    tip.GetText(text, &control);
    return text.GetString();
}

std::string GoldenFolder() { return VORLANE_VIEWS_GOLDEN_DIR; }

} // namespace ViewsTest
