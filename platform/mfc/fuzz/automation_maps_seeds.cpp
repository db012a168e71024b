// Writes the seeds of the automation maps' fuzz target into the folder given
// as the argument: the real events' argument lists as the channel carries
// them (the application's event shapes, a button's Click, the recorder's
// status change), with a few that each map refuses.

#include "platform/com/remote_internal.h"
#include "platform/com/remote_variant.h"
#include "platform/mfc/fuzz/automation_maps_targets.h"

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

namespace {

using AutomationMapsFuzz::Target;

// Answers nothing; stands for the caller's objects.
class Stand final : public IDispatch {
public:
    // Only IUnknown and IDispatch are answered. The pointer is handed out without AddRef, because
    // this object does not count its references.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (!IsEqualGUID(iid, IID_IUnknown) && !IsEqualGUID(iid, IID_IDispatch)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = this;
        return S_OK;
    }
    // The one instance lives on main's stack, so the count is a constant and Release deletes
    // nothing.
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

// One file to write: name is the file's name, target its first byte, and the other members
// describe the Invoke call that follows.
struct Seed {
    const char* name;
    Target target;
    DISPID id;
    WORD flags;
    std::vector<VARIANT> args; // last first, as in rgvarg
    // Marks the last argument, args[0], as a named one.
    bool named = false;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " <folder>\n";
        return 2;
    }
    int fds[2];
    // The connection gets one end of the pair. The other stays open until all seeds are written,
    // so the channel keeps its peer.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return 1;
    auto channel = std::make_shared<Com::Remote::Detail::Connection>(fds[0], false);
    Stand stand;
    // flagByRef points here, so this must outlive the writing of the seeds.
    VARIANT_BOOL cancel = VARIANT_FALSE;
    VARIANT object;
    VariantInit(&object);
    object.vt = VT_DISPATCH;
    object.pdispVal = &stand;
    VARIANT flag;
    VariantInit(&flag);
    flag.vt = VT_BOOL;
    flag.boolVal = VARIANT_TRUE;
    VARIANT flagByRef;
    VariantInit(&flagByRef);
    flagByRef.vt = VT_BYREF | VT_BOOL;
    flagByRef.pboolVal = &cancel;
    // Stays VT_EMPTY, as VariantInit leaves it: an argument without an object.
    VARIANT nothing;
    VariantInit(&nothing);

    using namespace AutomationMapsFuzz;
    // In "before-right-click" the list {flag, object} means the object is the first argument and
    // the flag the second. Some seeds do not fit their map: 2012 has no entry, "property-get" asks
    // a method for a property, "click-by-value" passes a plain VT_BOOL where the sink declares a
    // by-reference one, and the status sink has no id 2.
    const Seed seeds[] = {
        {"selection-change", kDispatchMap, 2001, DISPATCH_METHOD, {object}},
        {"before-right-click", kDispatchMap, 2002, DISPATCH_METHOD, {flag, object}},
        {"before-save-by-reference", kDispatchMap, 2018, DISPATCH_METHOD, {flagByRef, object}},
        {"window-activate", kDispatchMap, 2009, DISPATCH_METHOD, {object, object}},
        {"show-begin", kDispatchMap, 2011, DISPATCH_METHOD, {object}},
        {"show-end-null", kDispatchMap, 2014, DISPATCH_METHOD, {nothing}},
        {"no-entry", kDispatchMap, 2012, DISPATCH_METHOD, {object}},
        {"property-get", kDispatchMap, 2011, DISPATCH_PROPERTYGET, {object}},
        {"named", kDispatchMap, 2001, DISPATCH_METHOD, {object}, true},
        {"click", kClickSink, 1, DISPATCH_METHOD, {flagByRef, object}},
        {"click-by-value", kClickSink, 1, DISPATCH_METHOD, {flag, object}},
        {"status-changed", kStatusSink, 1, DISPATCH_METHOD, {}},
        {"status-unmapped", kStatusSink, 2, DISPATCH_METHOD, {object}},
    };
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    for (const Seed& seed : seeds) {
        // A copy, because rgvarg takes a pointer to non-const and the seeds are const.
        std::vector<VARIANT> args = seed.args;
        DISPID namedId = 0;
        // With named set, the one id 0 in namedId belongs to args[0], and the count of named
        // arguments is 1. An empty list is passed as null with a count of 0.
        DISPPARAMS params{args.empty() ? nullptr : args.data(), seed.named ? &namedId : nullptr,
                          static_cast<UINT>(args.size()), seed.named ? 1u : 0u};
        Com::Wire::Writer request;
        if (FAILED(Com::Remote::WriteInvokeRequest(request, channel.get(), seed.id, 0, seed.flags, &params, false))) {
            std::cerr << "could not write the seed " << seed.name << "\n";
            return 1;
        }
        // Binary, so that no byte of the request is changed on the way.
        std::ofstream out(folder / seed.name, std::ios::binary);
        // The fuzz target takes this byte modulo kTargets to choose the receiver and reads all
        // bytes after it as the request.
        out.put(static_cast<char>(seed.target));
        out << request.Data();
    }
    ::close(fds[1]);
    return 0;
}
