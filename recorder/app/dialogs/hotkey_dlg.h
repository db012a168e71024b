#pragma once
// The settings dialog: the two global hot keys and the choice to stay signed
// in. The caller's two records are updated on OK; each changed combination
// is registered once to test that the system accepts it.

#include "foundation/settings/hotkey_setting.h"
#include "platform/mfc/mfc.h"

class CHotkeyDlg : public CDialog {
public:
    CHotkeyDlg(HotkeySetting& recPause, HotkeySetting& stop, CWnd* parent = nullptr);

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    void OnOK() override;
    void OnRecPauseKeyChanged();
    void OnStopKeyChanged();
    DECLARE_MESSAGE_MAP()

private:
    struct Group {
        int ctrl, shift, alt, key;
    };
    static const Group kRecPause;
    static const Group kStop;

    // The group's key list, null while it has no window.
    CComboBox* Keys(const Group& group);
    void FillGroup(const Group& group, const HotkeySetting& setting);
    void ReadGroup(const Group& group, HotkeySetting& setting);
    // "None" clears and disables the group's modifiers; a key enables them.
    void UpdateModifiers(const Group& group);
    // Registers and at once unregisters; false, with the group's message, when refused.
    bool TestRegistration(const HotkeySetting& setting, UINT messageId);

    HotkeySetting m_recPauseOnOpening;
    HotkeySetting m_stopOnOpening;
    HotkeySetting& m_recPause;
    HotkeySetting& m_stop;
    CComboBox m_recPauseKeys;
    CComboBox m_stopKeys;
};
