// The embedded type library against the C++ declaration of the recorder's
// automation interface: names, identifiers and virtual-table slots agree.

#include "recorder/app/automation/ovanta_recorder_automation.h"

#include "platform/com/bstr.h"
#include "platform/com/comptr.h"
#include "platform/com/type_info_dispatch.h"
#include "platform/com/typelib.h"
#include "platform/com/variant.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

std::wstring ProgramPath() { return Win32::WideFromUtf8(std::filesystem::read_symlink("/proc/self/exe").string()); }

// Each method notes its place in the declaration and what it was given.
class RecordingRecorder final : public Com::TypeInfoDispatch<IOvantaRecorder> {
public:
    explicit RecordingRecorder(ITypeInfo* info) { SetTypeInfo(info); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override
    {
        *object = this;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE GetRecorderState(OvantaRecorderState* state) override
    {
        *state = orsPaused;
        return Note(0);
    }
    HRESULT STDMETHODCALLTYPE StartRecording(BSTR profile) override { return Note(1, profile); }
    HRESULT STDMETHODCALLTYPE StopRecording() override { return Note(2); }
    HRESULT STDMETHODCALLTYPE PauseRecording() override { return Note(3); }
    HRESULT STDMETHODCALLTYPE ResumeRecording() override { return Note(4); }
    HRESULT STDMETHODCALLTYPE GetLoggedInUser(BSTR* user) override
    {
        *user = SysAllocString(L"user");
        return Note(5);
    }
    HRESULT STDMETHODCALLTYPE Login(LONG window) override { return Note(6, nullptr, window); }
    HRESULT STDMETHODCALLTYPE Logout(LONG window) override { return Note(7, nullptr, window); }
    HRESULT STDMETHODCALLTYPE GetUserProfiles(VARIANT* profiles) override
    {
        profiles->vt = VT_I4;
        profiles->lVal = 8;
        return Note(8);
    }
    HRESULT STDMETHODCALLTYPE GetHotkey(OvantaRecorderHotkey key, LONG* ctrl, LONG* shift, LONG* alt,
                                        LONG* vk) override
    {
        *ctrl = 1;
        *shift = 0;
        *alt = 1;
        *vk = 12;
        return Note(9, nullptr, key);
    }
    HRESULT STDMETHODCALLTYPE RegisterHotkey(OvantaRecorderHotkey key, LONG, LONG, LONG, LONG vk) override
    {
        return Note(10, nullptr, key * 100 + vk);
    }
    HRESULT STDMETHODCALLTYPE GetAudioDevices(VARIANT* devices) override
    {
        devices->vt = VT_I4;
        devices->lVal = 11;
        return Note(11);
    }
    HRESULT STDMETHODCALLTYPE GetSelectedAudioDevice(BSTR* device) override
    {
        *device = SysAllocString(L"mic");
        return Note(12);
    }
    HRESULT STDMETHODCALLTYPE SelectAudioDevice(BSTR device) override { return Note(13, device); }
    HRESULT STDMETHODCALLTYPE GetAutomaticGainControlEnabled(LONG* enabled) override
    {
        *enabled = 14;
        return Note(14);
    }
    HRESULT STDMETHODCALLTYPE SetAutomaticGainControlEnabled(LONG enabled) override
    {
        return Note(15, nullptr, enabled);
    }
    HRESULT STDMETHODCALLTYPE GetAutomaticGainControlFeatureAvailable(LONG* available) override
    {
        *available = 16;
        return Note(16);
    }
    HRESULT STDMETHODCALLTYPE SelectMonitor(LONG display) override { return Note(17, nullptr, display); }
    HRESULT STDMETHODCALLTYPE CheckOutOfDate(LONG window) override { return Note(18, nullptr, window); }
    HRESULT STDMETHODCALLTYPE SetSystemAudioEnabled(LONG enabled) override { return Note(19, nullptr, enabled); }
    HRESULT STDMETHODCALLTYPE GetSystemAudioEnabled(LONG* enabled) override
    {
        *enabled = 20;
        return Note(20);
    }
    HRESULT STDMETHODCALLTYPE IsSystemAudioSupported(LONG* supported) override
    {
        *supported = 21;
        return Note(21);
    }

    int called = -1;
    std::wstring text;
    LONG number = 0;

private:
    HRESULT Note(int n, BSTR given = nullptr, LONG value = 0)
    {
        called = n;
        text = given ? given : L"";
        number = value;
        return S_OK;
    }
};

struct Method {
    const wchar_t* name;
    std::vector<CComVariant> args;  // in the caller's order
    std::wstring text;              // the BSTR the method was given
    LONG number;                    // the long the method was given
};

class OvantaRecorderLibTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(LoadTypeLibEx(ProgramPath().c_str(), REGKIND_NONE, &library), S_OK);
        ASSERT_EQ(library->GetTypeInfoOfGuid(IID_IOvantaRecorder, &recorderInfo), S_OK);
    }

    CComPtr<ITypeLib> library;
    CComPtr<ITypeInfo> recorderInfo;
};

TEST_F(OvantaRecorderLibTest, DescribesTheLibraryItsClassAndItsEventsWithTheirIdentifiers)
{
    TLIBATTR* attributes = nullptr;
    ASSERT_EQ(library->GetLibAttr(&attributes), S_OK);
    EXPECT_TRUE(IsEqualGUID(attributes->guid, LIBID_OvantaRecorderLib));
    EXPECT_EQ(attributes->lcid, 0x409u);
    EXPECT_EQ(attributes->wMajorVerNum, kOvantaRecorderLibMajor);
    EXPECT_EQ(attributes->wMinorVerNum, kOvantaRecorderLibMinor);
    library->ReleaseTLibAttr(attributes);
    CComBSTR name, help;
    ASSERT_EQ(library->GetDocumentation(-1, &name, &help, nullptr, nullptr), S_OK);
    EXPECT_STREQ(name, L"OvantaRecorderLib");
    EXPECT_STREQ(help, L"Vorlane Recorder Type Library");

    CComPtr<ITypeInfo> coclass;
    ASSERT_EQ(library->GetTypeInfoOfGuid(CLSID_OvantaRecorder, &coclass), S_OK);
    TYPEATTR* type = nullptr;
    ASSERT_EQ(coclass->GetTypeAttr(&type), S_OK);
    EXPECT_EQ(type->typekind, TKIND_COCLASS);
    EXPECT_TRUE(type->wTypeFlags & TYPEFLAG_FCANCREATE);
    EXPECT_EQ(type->cImplTypes, 2);
    coclass->ReleaseTypeAttr(type);
    struct Implemented {
        IID iid;
        INT flags;
    } const implemented[] = {{IID_IOvantaRecorder, IMPLTYPEFLAG_FDEFAULT},
                             {DIID__IRecorderEvents, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}};
    for (UINT i = 0; i < 2; ++i) {
        CComPtr<ITypeInfo> info;
        INT flags = 0;
        ASSERT_EQ(coclass->GetImplTypeInfo(i, &info, &flags), S_OK);
        EXPECT_EQ(flags, implemented[i].flags) << i;
        ASSERT_EQ(info->GetTypeAttr(&type), S_OK);
        EXPECT_TRUE(IsEqualGUID(type->guid, implemented[i].iid)) << i;
        info->ReleaseTypeAttr(type);
    }

    CComPtr<ITypeInfo> events;
    ASSERT_EQ(library->GetTypeInfoOfGuid(DIID__IRecorderEvents, &events), S_OK);
    LPOLESTR eventName[] = {const_cast<LPOLESTR>(L"RecorderStatusChanged")};
    MEMBERID id = MEMBERID_NIL;
    ASSERT_EQ(events->GetIDsOfNames(eventName, 1, &id), S_OK);
    EXPECT_EQ(id, DISPID_RecorderStatusChanged);
}

TEST_F(OvantaRecorderLibTest, DescribesBothEnumsWithTheirValues)
{
    struct Enum {
        GUID guid;
        const wchar_t* name;
        std::vector<std::pair<const wchar_t*, LONG>> values;
    } const enums[] = {
        {GUID_OvantaRecorderState,
         L"OvantaRecorderState",
         {{L"orsStopped", orsStopped}, {L"orsCapturing", orsCapturing}, {L"orsPaused", orsPaused},
          {L"orsPostRecord", orsPostRecord}}},
        {GUID_OvantaRecorderHotkey, L"OvantaRecorderHotkey", {{L"hkRecordPause", hkRecordPause}, {L"hkStop", hkStop}}},
    };
    for (const Enum& expected : enums) {
        CComPtr<ITypeInfo> info;
        ASSERT_EQ(library->GetTypeInfoOfGuid(expected.guid, &info), S_OK) << Win32::ToUtf8(expected.name);
        TYPEATTR* type = nullptr;
        ASSERT_EQ(info->GetTypeAttr(&type), S_OK);
        EXPECT_EQ(type->typekind, TKIND_ENUM);
        EXPECT_EQ(type->cVars, expected.values.size());
        info->ReleaseTypeAttr(type);
        CComBSTR name;
        ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr), S_OK);
        EXPECT_STREQ(name, expected.name);
    }
}

TEST_F(OvantaRecorderLibTest, DualInterfaceHasTheTwentyTwoMethodsAtTheirDispatchIdentifiers)
{
    TYPEATTR* type = nullptr;
    ASSERT_EQ(recorderInfo->GetTypeAttr(&type), S_OK);
    EXPECT_EQ(type->typekind, TKIND_INTERFACE);
    EXPECT_TRUE(type->wTypeFlags & TYPEFLAG_FDUAL);
    EXPECT_TRUE(type->wTypeFlags & TYPEFLAG_FOLEAUTOMATION);
    EXPECT_EQ(type->cFuncs, kOvantaRecorderMethodCount);
    // IUnknown's 3 and IDispatch's 4 slots, then the 22 methods.
    EXPECT_EQ(type->cbSizeVft, (7 + kOvantaRecorderMethodCount) * sizeof(void*));
    recorderInfo->ReleaseTypeAttr(type);
    CComBSTR help;
    ASSERT_EQ(recorderInfo->GetDocumentation(MEMBERID_NIL, nullptr, &help, nullptr, nullptr), S_OK);
    EXPECT_STREQ(help, L"Ovanta Record Engine");

    const wchar_t* const names[kOvantaRecorderMethodCount] = {
        L"GetRecorderState", L"StartRecording", L"StopRecording", L"PauseRecording", L"ResumeRecording",
        L"GetLoggedInUser", L"Login", L"Logout", L"GetUserProfiles", L"GetHotkey", L"RegisterHotkey",
        L"GetAudioDevices", L"GetSelectedAudioDevice", L"SelectAudioDevice", L"GetAutomaticGainControlEnabled",
        L"SetAutomaticGainControlEnabled", L"GetAutomaticGainControlFeatureAvailable", L"SelectMonitor",
        L"CheckOutOfDate", L"SetSystemAudioEnabled", L"GetSystemAudioEnabled", L"IsSystemAudioSupported"};
    for (int n = 0; n < kOvantaRecorderMethodCount; ++n) {
        LPOLESTR name[] = {const_cast<LPOLESTR>(names[n])};
        MEMBERID id = MEMBERID_NIL;
        EXPECT_EQ(recorderInfo->GetIDsOfNames(name, 1, &id), S_OK) << Win32::ToUtf8(names[n]);
        EXPECT_EQ(id, OvantaRecorderDispid(n)) << Win32::ToUtf8(names[n]);
        CComBSTR documented;
        ASSERT_EQ(recorderInfo->GetDocumentation(OvantaRecorderDispid(n), &documented, nullptr, nullptr, nullptr),
                  S_OK);
        EXPECT_STREQ(documented, names[n]);
    }
}

TEST_F(OvantaRecorderLibTest, LateBoundCallsReachTheDeclaredMethodWithItsArguments)
{
    RecordingRecorder recorder(recorderInfo);
    LONG ctrl = 0, shift = 5, alt = 0, vk = 0;
    auto ref = [](LONG* target) {
        CComVariant variant;
        variant.vt = VT_I4 | VT_BYREF;
        variant.plVal = target;
        return variant;
    };
    const Method methods[kOvantaRecorderMethodCount] = {
        {L"GetRecorderState", {}, L"", 0},
        {L"StartRecording", {CComVariant(L"Lecture")}, L"Lecture", 0},
        {L"StopRecording", {}, L"", 0},
        {L"PauseRecording", {}, L"", 0},
        {L"ResumeRecording", {}, L"", 0},
        {L"GetLoggedInUser", {}, L"", 0},
        {L"Login", {CComVariant(LONG(61))}, L"", 61},
        {L"Logout", {CComVariant(LONG(71))}, L"", 71},
        {L"GetUserProfiles", {}, L"", 0},
        {L"GetHotkey", {CComVariant(LONG(hkStop)), ref(&ctrl), ref(&shift), ref(&alt), ref(&vk)}, L"", hkStop},
        {L"RegisterHotkey",
         {CComVariant(LONG(hkRecordPause)), CComVariant(LONG(1)), CComVariant(LONG(0)), CComVariant(LONG(0)),
          CComVariant(LONG(33))},
         L"",
         133},
        {L"GetAudioDevices", {}, L"", 0},
        {L"GetSelectedAudioDevice", {}, L"", 0},
        {L"SelectAudioDevice", {CComVariant(L"Line In")}, L"Line In", 0},
        {L"GetAutomaticGainControlEnabled", {}, L"", 0},
        {L"SetAutomaticGainControlEnabled", {CComVariant(LONG(1))}, L"", 1},
        {L"GetAutomaticGainControlFeatureAvailable", {}, L"", 0},
        {L"SelectMonitor", {CComVariant(LONG(5))}, L"", 5},
        {L"CheckOutOfDate", {CComVariant(LONG(181))}, L"", 181},
        {L"SetSystemAudioEnabled", {CComVariant(LONG(1))}, L"", 1},
        {L"GetSystemAudioEnabled", {}, L"", 0},
        {L"IsSystemAudioSupported", {}, L"", 0},
    };
    for (int n = 0; n < kOvantaRecorderMethodCount; ++n) {
        const Method& method = methods[n];
        SCOPED_TRACE(Win32::ToUtf8(method.name));
        std::vector<VARIANT> reversed(method.args.rbegin(), method.args.rend());
        DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
        CComVariant result;
        recorder.called = -1;
        ASSERT_EQ(recorder.Invoke(OvantaRecorderDispid(n), IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr,
                                  nullptr),
                  S_OK);
        EXPECT_EQ(recorder.called, n);
        EXPECT_EQ(recorder.text, method.text);
        EXPECT_EQ(recorder.number, method.number);
    }
    // The out parameters of GetHotkey come back by reference.
    EXPECT_EQ(ctrl, 1);
    EXPECT_EQ(shift, 0);
    EXPECT_EQ(alt, 1);
    EXPECT_EQ(vk, 12);

    // A retval comes back as the result, typed as described.
    struct Retval {
        int n;
        VARTYPE vt;
        LONG value;
    } const retvals[] = {{0, VT_I4, orsPaused}, {14, VT_I4, 14}, {16, VT_I4, 16}, {20, VT_I4, 20}, {21, VT_I4, 21}};
    for (const Retval& expected : retvals) {
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        CComVariant result;
        ASSERT_EQ(recorder.Invoke(OvantaRecorderDispid(expected.n), IID_NULL, 0, DISPATCH_METHOD, &none, &result,
                                  nullptr, nullptr),
                  S_OK);
        EXPECT_EQ(result.lVal, expected.value) << expected.n;
    }
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    CComVariant user;
    ASSERT_EQ(recorder.Invoke(OvantaRecorderDispid(5), IID_NULL, 0, DISPATCH_METHOD, &none, &user, nullptr, nullptr),
              S_OK);
    ASSERT_EQ(user.vt, VT_BSTR);
    EXPECT_STREQ(user.bstrVal, L"user");
}

} // namespace
