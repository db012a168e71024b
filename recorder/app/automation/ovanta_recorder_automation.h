#pragma once
// The recorder's automation interface: the one C++ declaration that the
// recorder serves and its clients call. ovanta_recorder_lib.xml describes the
// same interface for late binding; the two agree slot by slot.

#include "platform/com/dispatch.h"

// Type library OvantaRecorderLib, version 1.0.
inline constexpr GUID LIBID_OvantaRecorderLib = Win32::MakeGuid("{8580F83F-EE5A-42EB-8CE5-6267011F0EF9}");
inline constexpr WORD kOvantaRecorderLibMajor = 1;
inline constexpr WORD kOvantaRecorderLibMinor = 0;

// The recorder's class object, served by its local server.
inline constexpr CLSID CLSID_OvantaRecorder = Win32::MakeGuid("{8580CBA8-CCE2-4439-8596-82B47AA44E53}");

// The outgoing dispatch interface; its one method RecorderStatusChanged().
inline constexpr IID DIID__IRecorderEvents = Win32::MakeGuid("{29299214-2E1B-42F3-9091-65575A120E04}");
inline constexpr DISPID DISPID_RecorderStatusChanged = 1;

inline constexpr GUID GUID_OvantaRecorderState = Win32::MakeGuid("{7E6C6D99-D84B-4F69-A733-B159BD4FBE5D}");
inline constexpr GUID GUID_OvantaRecorderHotkey = Win32::MakeGuid("{AB5B3FB1-B7F8-4B15-8247-0B4A164A767B}");

enum OvantaRecorderState : LONG {
    orsStopped = 0,
    orsCapturing = 1,
    orsPaused = 2,
    orsPostRecord = 3,
};

enum OvantaRecorderHotkey : LONG {
    hkRecordPause = 1,
    hkStop = 2,
};

// A hotkey's key index: 0-9 the digit keys, 10-35 the letters A-Z, 36-46 the
// function keys F1-F11, 47 no key.
inline constexpr LONG kOvantaRecorderNoKey = 47;

struct IOvantaRecorder : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE GetRecorderState(OvantaRecorderState* pState) = 0;
    virtual HRESULT STDMETHODCALLTYPE StartRecording(BSTR strProfile) = 0;
    virtual HRESULT STDMETHODCALLTYPE StopRecording() = 0;
    virtual HRESULT STDMETHODCALLTYPE PauseRecording() = 0;
    virtual HRESULT STDMETHODCALLTYPE ResumeRecording() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLoggedInUser(BSTR* pstrUserId) = 0;
    virtual HRESULT STDMETHODCALLTYPE Login(LONG hParentWnd) = 0;
    virtual HRESULT STDMETHODCALLTYPE Logout(LONG hParentWnd) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUserProfiles(VARIANT* aProfiles) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetHotkey(OvantaRecorderHotkey key, LONG* pbCtrl, LONG* pbShift, LONG* pbAlt,
                                                LONG* pVk) = 0;
    virtual HRESULT STDMETHODCALLTYPE RegisterHotkey(OvantaRecorderHotkey key, LONG bCtrl, LONG bShift, LONG bAlt,
                                                     LONG vk) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAudioDevices(VARIANT* aProfiles) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSelectedAudioDevice(BSTR* pstrSelectedAudioDevice) = 0;
    virtual HRESULT STDMETHODCALLTYPE SelectAudioDevice(BSTR strAudioDevice) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAutomaticGainControlEnabled(LONG* bEnabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetAutomaticGainControlEnabled(LONG bEnabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAutomaticGainControlFeatureAvailable(LONG* bAvailable) = 0;
    virtual HRESULT STDMETHODCALLTYPE SelectMonitor(LONG nDisplay) = 0;
    virtual HRESULT STDMETHODCALLTYPE CheckOutOfDate(LONG hParentWnd) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSystemAudioEnabled(LONG bEnabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSystemAudioEnabled(LONG* bEnabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsSystemAudioSupported(LONG* bSupported) = 0;

protected:
    ~IOvantaRecorder() = default;
};
COM_DECLARE_IID(IOvantaRecorder, "{858072D8-717F-4516-A82D-B688DC70170C}")
inline constexpr IID IID_IOvantaRecorder = Com::IidOf<IOvantaRecorder>();

// The dispatch identifier of method n of IOvantaRecorder, in declaration order.
constexpr DISPID OvantaRecorderDispid(int n) { return static_cast<DISPID>(0x60020000 + n); }
inline constexpr int kOvantaRecorderMethodCount = 22;
