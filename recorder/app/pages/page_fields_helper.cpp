/*
 * Fills, shows and moves the presentation-details controls of an owner window and passes the
 * user's choices to the main frame. The constructor looks up the combo boxes and the profile
 * label, and the methods skip those that are missing. Filling copies the frame's caches into the
 * lists; the selection handlers report back a profile by its title, and a folder or captioning
 * choice by its position. Order matters: ShowPresenterAndProfile and LayoutDetailRows read the
 * profile box's entry count, so FillProfiles has to run before them.
 */
#include "recorder/app/pages/page_fields_helper.h"

#include "foundation/settings/app_locations.h"
#include "recorder/app/shared/main_frame_interface.h"
#include "recorder/upload/upload_strings.h"
#include "recorder/upload/uploader_communicator_interface.h"

#include "platform/gdi/gdi.h"
#include "platform/ui/dialogs/dialog.h"
#include "platform/ui/sys_colors.h"
#include "platform/win32/resources.h"

#include <algorithm>
#include <log4cxx/logger.h>
#include <mutex>
#include <vector>

const wchar_t* const kCaptioningNames[3] = {L"Unknown", L"No Captions", L"Generate Captions"};

namespace {

log4cxx::LoggerPtr PageFieldsHelperLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("PageFieldsHelper");
    return logger;
}

// Called both by the static initialiser below and by Loaded(), which covers a string wanted before
// that initialiser has run; call_once makes the repeats harmless.
void RegisterFieldStrings()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Win32::RegisterStringTable(nullptr, {
            {IDS_MY_LIBRARY, L"My Library"},
            {IDS_SELECT_A_PROFILE, L"Select a profile..."},
        });
        RegisterUploadStrings();
    });
}

[[maybe_unused]] const bool g_registered = (RegisterFieldStrings(), true);

CString Loaded(UINT id)
{
    RegisterFieldStrings();
    CString text;
    text.LoadString(id);
    return text;
}

// The window's rectangle in its parent's client coordinates.
CRect InParent(CWnd* window)
{
    CRect rect;
    window->GetWindowRect(&rect);
    // MoveWindow places a child in its parent's client coordinates, hence the conversion. A window
    // without a parent keeps screen coordinates, which is what MoveWindow expects there.
    if (CWnd* parent = window->GetParent())
        parent->ScreenToClient(&rect);
    return rect;
}

void MoveBy(CWnd* window, int dy)
{
    if (!window)
        return;
    CRect rect = InParent(window);
    rect.OffsetRect(0, dy);
    window->MoveWindow(&rect, TRUE);
}

void Show(CWnd* window, bool show)
{
    if (window)
        window->ShowWindow(show ? SW_SHOW : SW_HIDE);
}

} // namespace

PageFieldsHelper::PageFieldsHelper(CWnd* owner, IMainFrame* mainFrame, bool portable)
    : m_owner(owner), m_mainFrame(mainFrame), m_portable(portable)
{
    // Control() reads m_owner, which the initialiser list has already set by now.
    m_captioning = Combo(kIdCaptioningCombo, m_ownCaptioning);
    m_folders = Combo(kIdFolderCombo, m_ownFolders);
    m_profiles = Combo(kIdProfileCombo, m_ownProfiles);
    m_profileLabel = Control(kIdProfileLabel);
}

PageFieldsHelper::~PageFieldsHelper()
{
    // A CWnd destroys the window still attached to it when it is destructed, so without Detach the
    // owner's controls would vanish with the helper.
    for (CComboBox* own : {&m_ownCaptioning, &m_ownFolders, &m_ownProfiles})
        own->Detach();
}

PageFieldsHelper::PageFieldsHelper(CWnd* owner, IMainFrame* mainFrame)
    : PageFieldsHelper(owner, mainFrame, IsPortableMode())
{
}

CWnd* PageFieldsHelper::Control(int id) const { return m_owner && m_owner->m_hWnd ? m_owner->GetDlgItem(id) : nullptr; }

CComboBox* PageFieldsHelper::Combo(int id, CComboBox& own)
{
    CWnd* control = Control(id);
    if (!control)
        return nullptr;
    // Only objects lasting beyond the current message count here, not a temporary wrapper from
    // GetDlgItem. If Attach fails, bound is still null, the cast yields null as well and the
    // warning is logged.
    CWnd* bound = CWnd::FromHandlePermanent(control->m_hWnd);
    if (!bound && own.Attach(control->m_hWnd))
        return &own;
    if (auto* combo = dynamic_cast<CComboBox*>(bound))
        return combo;
    LOG4CXX_WARN(PageFieldsHelperLog(), "Combo(): control " << id << " is bound to an object that is no combo box");
    return nullptr;
}

int PageFieldsHelper::DialogUnitsY(int units) const
{
    // MapDialogRect converts the rectangle in place. Without an owner window nothing is converted
    // and 4 units come back as 4.
    RECT rect{0, 0, 0, units};
    if (m_owner && m_owner->m_hWnd)
        ::MapDialogRect(m_owner->m_hWnd, &rect);
    return rect.bottom;
}

void PageFieldsHelper::SetTextLimits(CWnd* window)
{
    if (!window || !window->m_hWnd)
        return;
    // EM_LIMITTEXT restricts what the user can type; text already in the edit or set by the
    // program is not cut.
    for (auto [id, limit] : {std::pair{kIdPresenterEdit, kPresenterLimit}, std::pair{kIdTitleEdit, kTitleLimit},
                             std::pair{kIdDescriptionEdit, kDescriptionLimit}})
        if (CWnd* edit = window->GetDlgItem(id))
            edit->SendMessage(EM_LIMITTEXT, static_cast<WPARAM>(limit));
}

void PageFieldsHelper::FillProfiles()
{
    if (!m_profiles || !m_mainFrame)
        return;
    // A copy, so that the assignments below reach the frame only through SelectProfile.
    CString current = m_mainFrame->GetSelectedProfileName();
    // An earlier fill with a single entry may have left the box disabled.
    m_profiles->EnableWindow(TRUE);
    m_profiles->ResetContent();

    std::vector<CString> titles;
    const CArray<CProfileCacheData>& cache = m_mainFrame->GetProfileCache();
    for (INT_PTR i = 0; i < cache.GetSize(); ++i)
        titles.push_back(cache[i].title);
    // The stable sort keeps titles that differ only in case in their cache order.
    std::stable_sort(titles.begin(), titles.end(),
                     [](const CString& a, const CString& b) { return a.CompareNoCase(b) < 0; });
    const CString decideLater = Loaded(IDS_UPLOAD_AND_DECIDE_LATER);
    // Moves the entry to the end and closes the gap, leaving the others sorted.
    if (auto found = std::find(titles.begin(), titles.end(), decideLater); found != titles.end())
        std::rotate(found, found + 1, titles.end());

    // With no name chosen yet, one or two titles select the first after sorting, and three or more
    // get the prompt as an extra first entry. The frame is told in each case, with an empty name
    // when there are no titles.
    if (current.IsEmpty()) {
        if (titles.size() == 1 || titles.size() == 2) {
            current = titles.front();
        } else if (titles.size() >= 3) {
            current = Loaded(IDS_SELECT_A_PROFILE);
            m_profiles->AddString(current);
        }
        m_mainFrame->SelectProfile(current);
    }
    for (const CString& title : titles)
        m_profiles->AddString(title);
    if (!current.IsEmpty()) {
        // FindString matches a prefix regardless of case, and -1 starts at the top: "SAME" selects
        // the first of "Same", "same" and "SAME".
        const int index = m_profiles->FindString(-1, current);
        if (index >= 0)
            m_profiles->SetCurSel(index);
    }
    if (m_profiles->GetCount() == 1)
        m_profiles->EnableWindow(FALSE);
    FitDroppedWidth(m_profiles);
}

void PageFieldsHelper::OnProfileSelected()
{
    if (!m_profiles || !m_mainFrame || !IsProfileChosen())
        return;
    CString chosen;
    // The text is saved before the prompt is deleted, because the deletion shifts the positions:
    // in prompt, "A", "b" the choice "b" moves from 2 to 1 and is looked up again.
    m_profiles->GetWindowText(chosen);
    const int prompt = m_profiles->FindString(-1, Loaded(IDS_SELECT_A_PROFILE));
    if (prompt >= 0) {
        m_profiles->DeleteString(static_cast<UINT>(prompt));
        const int index = m_profiles->FindStringExact(-1, chosen);
        if (index >= 0)
            m_profiles->SetCurSel(index);
    }
    m_mainFrame->SelectProfile(chosen);
}

bool PageFieldsHelper::IsProfileChosen()
{
    if (!m_profiles)
        return false;
    CString text;
    m_profiles->GetWindowText(text);
    // Text other than the prompt counts as chosen, even an empty one.
    return text != Loaded(IDS_SELECT_A_PROFILE);
}

void PageFieldsHelper::FillFolders()
{
    if (!m_folders || !m_mainFrame)
        return;
    int index = m_mainFrame->GetSelectedFolderIndex();
    m_folders->ResetContent();
    const CArray<FolderCacheData>& folders = m_mainFrame->GetFolderCache();
    const int count = static_cast<int>(folders.GetSize());
    // Keeps folders[index] in the loop below within range: index 7 of 3 folders becomes 0. With no
    // folders the loop does not run and index is unused.
    if (count > 0 && (index < 0 || index >= count)) {
        LOG4CXX_WARN(PageFieldsHelperLog(), "FillFolders(): folder index " << index << " outside the " << count
                                                              << " folders; the first one is selected");
        index = 0;
    }
    int selected = 0;
    for (int i = 0; i < count; ++i) {
        m_folders->AddString(folders[i].name);
        // Compares identifiers, not positions, so the last match wins: for h1, h2, h1 and index 0,
        // entry 2 is selected.
        if (folders[i].hash == folders[index].hash)
            selected = i;
    }
    if (m_folders->GetCount() == 0)
        m_folders->AddString(Loaded(IDS_MY_LIBRARY));
    m_folders->SetCurSel(selected);
    FitDroppedWidth(m_folders);
    m_folders->EnableWindow(m_folders->GetCount() > 1);
}

void PageFieldsHelper::OnFolderSelected()
{
    // The list is filled in cache order, so the position in the box is also the index in the
    // frame's cache.
    if (m_folders && m_mainFrame)
        m_mainFrame->SelectFolder(m_folders->GetCurSel());
}

void PageFieldsHelper::FillCaptioning()
{
    if (!m_captioning || !m_mainFrame)
        return;
    m_captioning->ResetContent();
    m_captioning->AddString(kCaptioningNames[1]);
    m_captioning->AddString(kCaptioningNames[2]);
    const int option = m_mainFrame->GetCaptioningOption();
    // The positions 0 and 1 equal the option values that OnCaptioningSelected stores. Another
    // value, such as 7, shows as "No Captions" without changing the frame.
    m_captioning->SetCurSel(option == 1 ? 1 : 0);
    FitDroppedWidth(m_captioning);
}

void PageFieldsHelper::OnCaptioningSelected()
{
    if (m_captioning && m_mainFrame)
        m_mainFrame->SetCaptioningOption(m_captioning->GetCurSel());
}

void PageFieldsHelper::ShowPresenterAndProfile()
{
    Show(Control(kIdPresenterEdit), m_portable);
    Show(Control(kIdPresenterLabel), m_portable);
    // Two entries mean two titles, since the prompt is added only to three or more and then makes
    // at least four.
    const bool profileRow = !m_portable && !(m_profiles && m_profiles->GetCount() == 2);
    Show(m_profiles, profileRow);
    Show(m_profileLabel, profileRow);
}

void PageFieldsHelper::LayoutDetailRows()
{
    CWnd* titleLabel = Control(kIdTitleLabel);
    CWnd* description = Control(kIdDescriptionEdit);
    if (titleLabel) {
        int top = InParent(titleLabel).top;
        if (m_portable) {
            if (CWnd* presenter = Control(kIdPresenterEdit))
                top = InParent(presenter).bottom + DialogUnitsY(4);
        } else if (m_profiles && m_profiles->GetCount() == 2) {
            if (m_profileLabel)
                top = InParent(m_profileLabel).top;
        } else if (m_profiles) {
            top = InParent(m_profiles).bottom + DialogUnitsY(4);
        }
        // Measured from where the label stands now, so a second call finds 0 and moves nothing.
        const int delta = top - InParent(titleLabel).top;
        if (delta != 0) {
            MoveBy(titleLabel, delta);
            MoveBy(Control(kIdTitleEdit), delta);
            MoveBy(Control(kIdDescriptionLabel), delta);
            if (description) {
                // Only the top moves; the bottom stays, so the box grows when the rows move up.
                CRect rect = InParent(description);
                rect.top += delta;
                description->MoveWindow(&rect, TRUE);
            }
        }
    }
    const bool browserLogin = m_mainFrame && m_mainFrame->IsBrowserLoginEnabled();
    if (!browserLogin || m_portable) {
        for (int id : {kIdFolderLabel, kIdCaptioningLabel, kIdFolderCombo, kIdCaptioningCombo})
            Show(Control(id), false);
        if (description && m_captioning) {
            CRect rect = InParent(description);
            // The description takes over the space of the hidden rows. A hidden box still has its
            // rectangle, so its bottom can be used.
            rect.bottom = InParent(m_captioning).bottom;
            description->MoveWindow(&rect, TRUE);
        }
    }
}

void PageFieldsHelper::RefreshFields()
{
    FillProfiles();
    ShowPresenterAndProfile();
    FillFolders();
    FillCaptioning();
    LayoutDetailRows();
}

void PageFieldsHelper::FitDroppedWidth(CComboBox* combo)
{
    if (!combo || !combo->m_hWnd)
        return;
    HDC dc = ::GetDC(combo->m_hWnd);
    // A fresh device context has the system font, which is also what a null answer to WM_GETFONT
    // means, so nothing needs selecting then.
    const HFONT font = reinterpret_cast<HFONT>(combo->SendMessage(WM_GETFONT));
    const HGDIOBJ old = font ? ::SelectObject(dc, font) : nullptr;
    int widest = 0;
    for (int i = 0, count = combo->GetCount(); i < count; ++i) {
        CString text;
        combo->GetLBText(i, text);
        SIZE size{};
        ::GetTextExtentPoint32(dc, text.GetString(), text.GetLength(), &size);
        widest = std::max<int>(widest, size.cx);
    }
    if (old)
        ::SelectObject(dc, old);
    ::ReleaseDC(combo->m_hWnd, dc);
    // For example, a widest text of 200 with edges of 2 and a scroll bar of 17 gives 200 + 4 + 17
    // + 1 = 222.
    combo->SetDroppedWidth(static_cast<UINT>(widest + 2 * ::GetSystemMetrics(SM_CXEDGE) +
                                             ::GetSystemMetrics(SM_CXVSCROLL) + 1));
}
