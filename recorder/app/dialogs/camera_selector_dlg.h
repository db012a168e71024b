#pragma once
// The camera selector: "Do not record camera" and a live preview of every
// camera in a row, each named below its button; a camera held by another
// program shows "No preview available", is marked "(In Use)" and cannot be
// chosen.

#include "recorder/app/dialogs/selection_dlg.h"

#include "media/devices/system_device.h"
#include "media/manager/media_source_manager.h"

#include <memory>

class CCameraPreview;

class CCameraSelectionButton : public CSelectionButton {
public:
    CCameraSelectionButton();
    ~CCameraSelectionButton() override;

    void DrawItem(LPDRAWITEMSTRUCT item) override;
    void ResizeToContent() override;
    virtual bool IsAvailable() const;
    // The name, marked " (In Use)" while the preview fails.
    CString GetCaption() const;

    CString devicePath;
    CString caption;
    CCameraPreview* preview = nullptr;
    bool previewFailedShown = false;
    bool previewStarted = false;

protected:
    BOOL OnEraseBkgnd(CDC* dc);
    void OnDestroy();

    DECLARE_MESSAGE_MAP()

private:
    void DrawMessage(HDC dc, const CString& text);
    void DrawPreview(HDC dc);
    void StartPreview();
    void StopPreview();
};

class CCameraSelectorDlg : public CSelectionDlg, public IMediaSrcMgrListener {
public:
    CCameraSelectorDlg(const CString& currentDevicePath, CWnd* parent);
    ~CCameraSelectorDlg() override;

    void GetSelectedDevice(DunveyDsUtils::CSystemDevice& out) const;

    // IMediaSrcMgrListener
    void OnMediaSourceArrived(const DunveyDsUtils::CSystemDevice& record, int kind) override;
    void OnMediaSourceRemoved(const DunveyDsUtils::CSystemDevice& record, int kind) override;
    void OnRecordingSourceChanged(const DunveyDsUtils::CSystemDevice&, bool) override {}

    std::unique_ptr<CMediaSourceManager> mediaSourceManager;
    DunveyDsUtils::DeviceArray devices;
    CString currentDevicePath;
    int captionTop = 0;

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnButtonClicked(int index) override;
    BOOL OnEraseBkgnd(CDC* dc);
    void OnPaint();
    // The video capture devices as the enumerator lists them.
    virtual void ListCameras(DunveyDsUtils::DeviceArray& out);

    DECLARE_MESSAGE_MAP()

private:
    void LoadCameras();
    void CreateButtons(const RECT& windowRect);
    void Rebuild();
};
