/*
 * Finds a title's place in one pass over the list, inserts it there and then adds the prompt at
 * index 0 if it is due.
 */
#include "plugin/sorted_combo.h"

#include "plugin/plugin_strings.h"

#include "platform/win32/shlwapi_strings.h"

namespace {
constexpr UINT kPromptString = 8017;
} // namespace

int COvantaSortedComboBox::AddItem(LPCTSTR text)
{
    const CString item = text ? text : L"";
    const CString prompt = PluginString(kPromptString);
    const CString last = PluginString(IDS_UPLOAD_AND_DECIDE_LATER);
    const int count = GetCount();
    int index = count;
    if (item != last) {
        const bool hasPrompt = FindStringExact(-1, prompt) != CB_ERR;
        // The scan starts after an existing prompt, so no title can be placed above it.
        for (int i = hasPrompt ? 1 : 0; i < count; ++i) {
            CString existing;
            GetLBText(i, existing);
            if (existing == last || StrCmpW(item, existing) == -1) {
                index = i;
                break;
            }
        }
    }
    const int inserted = InsertString(index, item);
    if (inserted != CB_ERR && GetCount() >= 2 && FindStringExact(-1, prompt) == CB_ERR) {
        InsertString(0, prompt);
        // The prompt moved the new item down by one.
        return inserted + 1;
    }
    return inserted;
}
