// Seeds of com_channel_fuzz: the requests a client's proxies send, framed
// as the channel writes them: the process's class object asked for, a
// query for an interface, the IDispatch calls (names, an Invoke with the
// proxy's own request writer), the class factory's calls, connection points
// found and advised, a loan; all of them in one stream, and one cut.

#include "platform/com/com_channel_fuzz_input.h"
#include "platform/com/remote_variant.h"
#include "testing/fuzz_seeds.h"

#include <string>
#include <vector>

using namespace ComChannelFuzz;
using Com::Wire::Writer;

int main(int argc, char** argv)
{
    const auto folder = Vorlane::Testing::SeedFolder(argc, argv);
    if (folder.empty())
        return 2;
    std::vector<std::string> requests;
    {
        Writer args; // process object: class, interface, name
        args.Guid(GUID_NULL);
        args.Guid(IID_IDispatch);
        args.Text(L"", 0);
        requests.push_back(Request(1, 0, IID_IUnknown, static_cast<std::uint16_t>(Com::Remote::ProcessObject::ClassObject), args));
    }
    {
        Writer args;
        args.Guid(IID_IConnectionPointContainer);
        requests.push_back(Request(2, 1, IID_IUnknown, 0, args));
    }
    requests.push_back(Request(3, 1, IID_IDispatch, 3, Writer()));
    {
        Writer args; // GetIDsOfNames: count, names, locale
        args.U32(2);
        args.Text(L"Run", 3);
        args.Text(L"Stop\u00E9", 5);
        args.U32(0x0409);
        requests.push_back(Request(4, 1, IID_IDispatch, 5, args));
    }
    {
        Writer args; // Invoke, as the proxy writes it
        VARIANT values[2];
        VariantInit(&values[0]);
        values[0].vt = VT_BSTR;
        values[0].bstrVal = SysAllocString(L"caf\u00E9");
        VariantInit(&values[1]);
        values[1].vt = VT_I4;
        values[1].lVal = -7;
        DISPPARAMS params{values, nullptr, 2, 0};
        if (SUCCEEDED(Com::Remote::WriteInvokeRequest(args, nullptr, 1, 0x0409, DISPATCH_METHOD, &params, true)))
            requests.push_back(Request(5, 1, IID_IDispatch, 6, args));
        VariantClear(&values[0]);
    }
    {
        Writer args;
        args.Guid(IID_IDispatch);
        requests.push_back(Request(6, 1, IID_IClassFactory, 3, args));
        Writer lock;
        lock.U32(1);
        requests.push_back(Request(7, 1, IID_IClassFactory, 4, lock));
    }
    requests.push_back(Request(8, 1, IID_IConnectionPointContainer, 3, Writer()));
    {
        Writer args;
        args.Guid(IID_IDispatch);
        requests.push_back(Request(9, 1, IID_IConnectionPointContainer, 4, args));
        Writer unadvise;
        unadvise.U32(1);
        requests.push_back(Request(10, 1, IID_IConnectionPoint, 6, unadvise));
    }
    {
        Writer args; // a loan of the exported object
        args.Guid(GUID_NULL);
        args.Guid(IID_IUnknown);
        args.Text(L"", 0);
        args.U64(1);
        requests.push_back(Request(11, 0, IID_IUnknown, Com::Remote::Detail::kLendSlot, args));
    }
    {
        Writer release;
        release.U8(Com::Remote::Detail::kRelease);
        release.U32(0);
        release.U64(1);
        release.U32(1);
        requests.push_back(Framed(release.Data()));
    }
    bool ok = true;
    std::string stream;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        ok &= Vorlane::Testing::WriteSeed(folder, "request-" + std::to_string(i), requests[i]);
        stream += requests[i];
    }
    ok &= Vorlane::Testing::WriteSeed(folder, "stream", stream);
    ok &= Vorlane::Testing::WriteSeed(folder, "cut", stream.substr(0, stream.size() / 2 + 3));
    return ok ? 0 : 1;
}
