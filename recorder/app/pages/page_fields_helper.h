#pragma once
// The presentation-details fields that the start page, the post-recording
// page and the title and profile dialogs share: the profile, folder and
// captioning combo boxes, the presenter, title and description rows, and
// their layout. Built on the stack for one operation.

#include "platform/mfc/combo_box.h"
#include "platform/mfc/wnd.h"

class IMainFrame;

// Control identifiers of the fields.
constexpr int kIdProfileLabel = 1091;
constexpr int kIdProfileCombo = 1092;
constexpr int kIdPresenterEdit = 1136;
constexpr int kIdPresenterLabel = 1139;
constexpr int kIdTitleEdit = 1030;
constexpr int kIdTitleLabel = 1039;
constexpr int kIdDescriptionEdit = 1036;
constexpr int kIdDescriptionLabel = 1038;
constexpr int kIdFolderCombo = 1155;
constexpr int kIdFolderLabel = 1156;
constexpr int kIdCaptioningLabel = 1157;
constexpr int kIdCaptioningCombo = 1158;

constexpr int kPresenterLimit = 50;
constexpr int kTitleLimit = 197;
constexpr int kDescriptionLimit = 250;

#define IDS_MY_LIBRARY 151
#define IDS_SELECT_A_PROFILE 152

// "Unknown", "No Captions", "Generate Captions"; the first is never shown.
extern const wchar_t* const kCaptioningNames[3];

class PageFieldsHelper {
public:
    // portable: the portable edition's layout (the presenter row instead of
    // the profile, no folder or captioning rows).
    PageFieldsHelper(CWnd* owner, IMainFrame* mainFrame, bool portable);
    PageFieldsHelper(CWnd* owner, IMainFrame* mainFrame);
    // Lets go of the combo boxes it bound.
    ~PageFieldsHelper();
    PageFieldsHelper(const PageFieldsHelper&) = delete;
    PageFieldsHelper& operator=(const PageFieldsHelper&) = delete;

    // Limits the presenter, title and description edits; missing ones are skipped.
    static void SetTextLimits(CWnd* window);

    void FillProfiles();
    void ShowPresenterAndProfile();
    void FillFolders();
    void FillCaptioning();
    void LayoutDetailRows();
    // The five above, in that order.
    void RefreshFields();

    // Selection changes of the three combo boxes.
    void OnProfileSelected();
    void OnFolderSelected();
    void OnCaptioningSelected();
    // The profile box's text is not "Select a profile...".
    bool IsProfileChosen();

    // The drop-down list as wide as its widest entry in the box's own font.
    static void FitDroppedWidth(CComboBox* combo);

private:
    // The owner's combo box: the object bound to it when there is one, else
    // the window attached to one of ours for the helper's life.
    CComboBox* Combo(int id, CComboBox& own);
    CWnd* Control(int id) const;
    // Vertical dialog units of the owner in pixels.
    int DialogUnitsY(int units) const;

    CComboBox m_ownCaptioning;
    CComboBox m_ownFolders;
    CComboBox m_ownProfiles;
    CComboBox* m_captioning;
    CComboBox* m_folders;
    CComboBox* m_profiles;
    CWnd* m_profileLabel;
    CWnd* m_owner;
    IMainFrame* m_mainFrame;
    bool m_portable;
};
