/*
 * Supplies what the main frame needs around it in a test: a page template, pages that paint their
 * own background, the page creators and the frame's window class. Loading the library registers
 * the template and clears the pending first activation. While a TestPages object lives, page
 * numbers 0, 1 and 2 lead to MakePage, which builds a CTestPage that knows its number.
 */
#include "recorder/app/frame/frame_test_support.h"

#include "platform/mfc/dc.h"
#include "platform/mfc/gdi_objects.h"

namespace FrameTest {

namespace {

// The height of a combo box includes its dropped-down list. The profile box therefore runs from 10
// to 90 on paper, across the title field at 30, without covering it while closed.
const Ui::DialogResource g_testPage(kTestPageTemplate, DIALOGEX(0, 0, 300, 200)
    .STYLE(DS_SETFONT | WS_CHILD)
    .FONT(8, L"MS Shell Dlg")
    .Controls({LTEXT(L"&Profile:", kIdProfileLabel, 10, 12, 50, 8),
               COMBOBOX(kIdProfileCombo, 70, 10, 150, 80, CBS_DROPDOWNLIST | WS_VSCROLL),
               LTEXT(L"&Title:", kIdTitleLabel, 10, 32, 50, 8),
               EDITTEXT(kIdTitleEdit, 70, 30, 150, 14, ES_AUTOHSCROLL),
               LTEXT(L"D&escription:", kIdDescriptionLabel, 10, 50, 50, 8),
               EDITTEXT(kIdDescriptionEdit, 70, 50, 150, 40, ES_MULTILINE),
               LTEXT(L"Folder:", kIdFolderLabel, 10, 100, 50, 8),
               COMBOBOX(kIdFolderCombo, 70, 98, 150, 80, CBS_DROPDOWNLIST | WS_VSCROLL),
               LTEXT(L"Captioning:", kIdCaptioningLabel, 10, 118, 50, 8),
               COMBOBOX(kIdCaptioningCombo, 70, 116, 150, 80, CBS_DROPDOWNLIST | WS_VSCROLL)}));

[[maybe_unused]] const bool g_pastFirstActivation = (SetFirstActivationPending(false), true);

// A page creator takes no argument, so the page number is a template parameter and each number
// gets a function of its own.
template <int Page>
RecorderPageViewBase* MakePage()
{
    return new CTestPage(Page);
}

} // namespace

IMPLEMENT_DYNAMIC(CTestPage, RecorderPageViewBase)

BEGIN_MESSAGE_MAP(CTestPage, RecorderPageViewBase)
    ON_COMMAND(kPageAndFrameCommand, &CTestPage::OnPageCommand)
    ON_COMMAND_RANGE(32770, 32910, &CTestPage::OnRecordedCommand)
    ON_WM_ERASEBKGND()
    ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

BOOL CTestPage::OnEraseBkgnd(CDC* dc)
{
    CRect client;
    GetClientRect(&client);
    CBrush brush(backgroundColour);
    dc->FillRect(&client, &brush);
    // TRUE tells Windows that the background is done, so no default erasing follows.
    return TRUE;
}

HBRUSH CTestPage::OnCtlColor(CDC* dc, CWnd*, UINT)
{
    // Windows uses the returned brush after this function has ended, so the brushes are kept for
    // the life of the process: slot 1 for 0x333333, slot 0 otherwise.
    static CBrush* brushes[2] = {nullptr, nullptr};
    const int which = backgroundColour == 0x333333 ? 1 : 0;
    if (!brushes[which])
        brushes[which] = new CBrush(backgroundColour);
    dc->SetBkColor(backgroundColour);
    // Dark grey 0x333333 gets white text, other backgrounds get black.
    dc->SetTextColor(which ? RGB(255, 255, 255) : RGB(0, 0, 0));
    return static_cast<HBRUSH>(brushes[which]->m_hObject);
}

TestPages::TestPages()
{
    SetRecorderPageCreator(0, &MakePage<0>);
    SetRecorderPageCreator(1, &MakePage<1>);
    SetRecorderPageCreator(2, &MakePage<2>);
}

TestPages::~TestPages()
{
    for (int page : {0, 1, 2})
        SetRecorderPageCreator(page, nullptr);
}

void RegisterFrameClass()
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    // The fixture calls this before each test, but a class name can be registered just once per
    // module, so a class that is already there ends the function.
    if (::GetClassInfoEx(::GetModuleHandle(nullptr), kMainFrameClassName, &wc))
        return;
    // Set again so that registration does not depend on what the failed query left in the
    // structure.
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = &AfxWndProc;
    wc.hInstance = ::GetModuleHandle(nullptr);
    wc.hCursor = ::LoadCursor(nullptr, IDC_ARROW);
    // Win32 takes a system colour in place of a brush as its number plus one, which keeps colour 0
    // apart from a null brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    wc.lpszClassName = kMainFrameClassName;
    ::RegisterClassEx(&wc);
}

} // namespace FrameTest
