#pragma once
// Fixtures for the COM tests: the test module's files, a thread in COM, an
// event sink, and registry listings.

#include "platform/com/com.h"
#include "platform/com/test_module/com_test_module.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace ComTesting {

// The test module as built, and its manifest beside it.
std::wstring ModulePath();
std::filesystem::path ModuleManifest();

// Calls an export of the module at path taking no arguments (DllCanUnloadNow,
// DllRegisterServer, ...); E_FAIL when the module or export is missing.
HRESULT CallExport(const std::wstring& path, const char* name);

// Copies the module and its manifest into folder; returns the module copy.
std::wstring CopyModuleTo(const std::filesystem::path& folder);

// Writes an application manifest depending on the assembly name at version.
void WriteApplicationManifest(const std::filesystem::path& path, const std::string& name,
                              const std::string& version);

// Every line of the key at root\path and below: "path" for keys, then
// "  name = value" for values (the default value named "@"), in order.
std::string Listing(HKEY root, const std::wstring& path);

// A thread in COM for one test; at the end every module the test used must
// answer DllCanUnloadNow with S_OK.
class ComTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // A module (besides the built one) whose counts the test end checks.
    void WatchModule(const std::wstring& path) { m_modules.push_back(path); }
    void RegisterModule();

private:
    std::vector<std::wstring> m_modules;
};

// A sink for the thing's events: answers IDispatch, and DIID_ComTestEvents
// unless made without it; records "Happened(text,number)" per event and
// answers them with its HRESULT. Its DISPID_VALUE property is 41.
class EventSink : public Com::UnknownImpl, public IDispatch {
public:
    EventSink(IUnknown* outer, bool answersEvents, HRESULT answer)
        : UnknownImpl(outer), m_answersEvents(answersEvents), m_answer(answer)
    {
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO*, UINT*) override;

    std::vector<std::wstring> events;

protected:
    void* FindInterface(REFIID iid) override;

private:
    bool m_answersEvents;
    HRESULT m_answer;
};

// A new sink, with one reference for the caller.
CComPtr<IDispatch> MakeSink(EventSink** sink, bool answersEvents = true, HRESULT answer = S_OK);

} // namespace ComTesting
