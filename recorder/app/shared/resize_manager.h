#pragma once
// Keeps child controls anchored to the edges or the centre of their parent's
// client area while the parent is resized.

#include "platform/mfc/wnd.h"

#include <memory>
#include <vector>

class CResizeManager {
public:
    // Anchor flags of AddWindow and AddControl.
    enum : UINT {
        kAnchorLeft = 0x01,
        kAnchorTop = 0x02,
        kAnchorRight = 0x04,
        kAnchorBottom = 0x08,
        kCentreVertically = 0x10,
        kCentreHorizontally = 0x20,
    };

    // One control and where it stood against the parent when it was added.
    struct Resizer {
        HWND control = nullptr;
        HWND parent = nullptr;
        int rightOffset = 0;   // parent client right - control right
        int bottomOffset = 0;  // parent client bottom - control bottom
        int centreXOffset = 0; // half the parent client width - control left
        int centreYOffset = 0; // half the parent client height - control top
        bool anchorLeft = false;
        bool anchorTop = false;
        bool anchorRight = false;
        bool anchorBottom = false;
        bool centreHorizontally = false;
        bool centreVertically = false;

        // Moves the control for the parent's new client rectangle.
        void Resize(int left, int top, int right, int bottom) const;
    };

    // The parent may be a window not yet created: its handle is read when
    // controls are added.
    explicit CResizeManager(CWnd* parent = nullptr);
    ~CResizeManager();
    CResizeManager(const CResizeManager&) = delete;
    CResizeManager& operator=(const CResizeManager&) = delete;

    void SetParentWindow(CWnd* parent) { m_parent = parent; }

    // Measures the control's offsets now; an absent control counts as an
    // empty rectangle.
    void AddWindow(CWnd* control, UINT flags);
    void AddWindow(HWND control, UINT flags);
    // Nothing when the parent has no child with the identifier.
    void AddControl(int controlId, UINT flags);
    // Repositions every control, in the order they were added.
    void Resize(int left, int top, int right, int bottom);
    void RemoveAll();

    int GetCount() const { return static_cast<int>(m_resizers.size()); }
    const Resizer& GetAt(int index) const { return *m_resizers.at(static_cast<size_t>(index)); }

private:
    HWND ParentHwnd() const { return m_parent ? m_parent->GetSafeHwnd() : nullptr; }

    CWnd* m_parent;
    std::vector<std::unique_ptr<Resizer>> m_resizers;
};
