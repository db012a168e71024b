// libFuzzer target for the values of cross-process calls: a VARIANT, an
// IDispatch::Invoke request and its reply, read from any bytes without
// reading past them or leaking what was read. The first byte picks the reader.

#include "platform/com/remote_internal.h"
#include "platform/com/remote_variant.h"

#include <sys/socket.h>
#include <unistd.h>

namespace {

// A connection whose peer is gone: interface references read from the bytes
// become proxies that can make no call.
Com::Remote::Detail::Connection* Channel()
{
    static std::shared_ptr<Com::Remote::Detail::Connection> connection = [] {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
            std::abort();
        ::close(fds[1]);
        return std::make_shared<Com::Remote::Detail::Connection>(fds[0], false);
    }();
    return connection.get();
}

// Answers every call with success and no result.
class Quiet final : public IDispatch {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override
    {
        *object = this;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return S_OK;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    if (size == 0)
        return 0;
    Com::Wire::Reader reader(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0: {
        VARIANT value;
        VariantInit(&value);
        if (SUCCEEDED(Com::Remote::ReadVariant(reader, Channel(), value)))
            VariantClear(&value);
        break;
    }
    case 1: {
        Quiet dispatch;
        Com::Wire::Writer reply;
        Com::Remote::ServeInvoke(reader, reply, Channel(), &dispatch);
        break;
    }
    default: {
        // The reply to a call with one by-reference BSTR and a result.
        CComBSTR text(L"text");
        VARIANT arg;
        VariantInit(&arg);
        arg.vt = VT_BYREF | VT_BSTR;
        arg.pbstrVal = &text.m_str;
        DISPPARAMS params{&arg, nullptr, 1, 0};
        VARIANT result;
        VariantInit(&result);
        EXCEPINFO exception{};
        UINT argError = 0;
        Com::Remote::ReadInvokeReply(reader, Channel(), &params, &result, &exception, &argError);
        VariantClear(&result);
        ClearExceptionInfo(&exception);
        break;
    }
    }
    return 0;
}
