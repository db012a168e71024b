// Enumerators of connections and of connection points between processes:
// Next (slot 3) fetches at most kMaxBatch items a call, Skip (4), Reset (5)
// and Clone (6) go to the enumerator where it lives.

#include "platform/com/remote_internal.h"

#include "platform/com/connection_points.h"
#include "platform/com/remote_variant.h"

#include <algorithm>
#include <vector>

namespace Com::Remote::Detail {

namespace {

// Both ends keep to this bound: EnumProxy::Next splits a larger count into batches, and ServeEnum
// answers a larger one with E_INVALIDARG before it sizes a vector by it. A serving process with a
// lower bound would refuse full batches.
constexpr ULONG kMaxBatch = 1024;

// How one item crosses: a connection's sink and cookie, or a connection point.
struct ConnectionItem {
    using Item = CONNECTDATA;
    static void Write(Writer& writer, Connection* channel, const Item& item)
    {
        WriteInterface(writer, channel, item.pUnk);
        writer.U32(item.dwCookie);
    }
    static HRESULT Read(Reader& reader, Connection* channel, Item& item)
    {
        // The caller's array may hold anything, so both fields get a known value before the reply
        // is read.
        item = CONNECTDATA{};
        const HRESULT hr = ReadInterface(reader, channel, IID_IUnknown, reinterpret_cast<void**>(&item.pUnk));
        item.dwCookie = reader.U32();
        return FAILED(hr) ? hr : (reader.Ok() ? S_OK : RPC_E_SERVERFAULT);
    }
    // Drops the item's reference and clears it, so a second Free does nothing. Next uses it to
    // undo a failed call, ServeEnum to let go of items already written.
    static void Free(Item& item)
    {
        if (item.pUnk)
            item.pUnk->Release();
        item = CONNECTDATA{};
    }
};

// The item is the pointer itself: nothing follows it in the reply, so ReadInterface's result is
// the whole result.
struct PointItem {
    using Item = IConnectionPoint*;
    static void Write(Writer& writer, Connection* channel, Item item) { WriteInterface(writer, channel, item); }
    static HRESULT Read(Reader& reader, Connection* channel, Item& item)
    {
        return ReadInterface(reader, channel, IID_IConnectionPoint, reinterpret_cast<void**>(&item));
    }
    static void Free(Item& item)
    {
        if (item)
            item->Release();
        item = nullptr;
    }
};

// One template serves both interfaces, whose slots agree and whose items alone differ. The proxy
// keeps no position; that is the remote enumerator's, so callers sharing a proxy advance each
// other.
template <class Interface, class Traits>
class EnumProxy final : public InterfaceProxy<Interface> {
public:
    using Item = typename Traits::Item;
    using InterfaceProxy<Interface>::InterfaceProxy;

    // Gathers batches until count items have come or one falls short. A count of 2500 asks for
    // 1024, 1024 and 452; if the last brings 100, got is 2148 and the result S_FALSE. A count of 0
    // sends nothing and returns S_OK.
    HRESULT STDMETHODCALLTYPE Next(ULONG count, Item* items, ULONG* fetched) override
    {
        if (fetched)
            *fetched = 0;
        // Without fetched the caller can tell only one item from none, by S_OK or S_FALSE, so a
        // larger count needs it.
        if (!items || (count > 1 && !fetched))
            return E_POINTER;
        ULONG got = 0;
        HRESULT result = S_OK;
        while (got < count) {
            const ULONG asked = std::min(count - got, kMaxBatch);
            Writer args;
            args.U32(asked);
            std::string reply;
            Reader reader;
            result = this->Call(3, args, reply, reader);
            if (FAILED(result))
                break;
            const std::uint32_t sent = reader.Count(1);
            // sent comes from the other process; a number above asked would make the loop below
            // write past the end of items.
            if (!reader.Ok() || sent > asked) {
                result = RPC_E_SERVERFAULT;
                break;
            }
            // A failed Read leaves the loop before ++got, so got counts only items read in full.
            for (std::uint32_t i = 0; i < sent; ++i, ++got)
                if (FAILED(result = Traits::Read(reader, this->Channel(), items[got])))
                    break;
            // The break above leaves only the inner loop, so failure is tested again. A short
            // batch means the enumerator has run out, which saves another request.
            if (FAILED(result) || sent < asked)
                break;
        }
        // A failed call reports no items, so the caller would not release those of earlier
        // batches: a failure at the start of the second releases the first 1024 here.
        if (FAILED(result)) {
            for (ULONG i = 0; i < got; ++i)
                Traits::Free(items[i]);
            return result;
        }
        if (fetched)
            *fetched = got;
        // The total decides, not the S_OK or S_FALSE of the last batch.
        return got == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override
    {
        Writer args;
        args.U32(count);
        std::string reply;
        Reader reader;
        return this->Call(4, args, reply, reader);
    }
    HRESULT STDMETHODCALLTYPE Reset() override
    {
        std::string reply;
        Reader reader;
        return this->Call(5, Writer(), reply, reader);
    }
    HRESULT STDMETHODCALLTYPE Clone(Interface** copy) override
    {
        if (!copy)
            return E_POINTER;
        *copy = nullptr;
        std::string reply;
        Reader reader;
        const HRESULT hr = this->Call(6, Writer(), reply, reader);
        if (FAILED(hr))
            return hr;
        return ReadInterface(reader, this->Channel(), this->m_iid, reinterpret_cast<void**>(copy));
    }
};

// The serving half of EnumProxy: slots, argument order and reply layout must match its methods.
// The HRESULT goes first in every branch, because the proxy's Call reads it before anything else.
template <class Interface, class Traits>
void ServeEnum(Connection* connection, Interface* enumerator, std::uint16_t slot, Reader& args, Writer& reply)
{
    switch (slot) {
    case 3: {
        const ULONG asked = args.U32();
        if (!args.Ok() || asked == 0 || asked > kMaxBatch) {
            ReplyWith(reply, E_INVALIDARG);
            return;
        }
        // The elements start zeroed, so an item the enumerator leaves unset holds a null pointer,
        // which Free passes over.
        std::vector<typename Traits::Item> items(asked);
        ULONG fetched = 0;
        const HRESULT hr = enumerator->Next(asked, items.data(), &fetched);
        if (FAILED(hr)) {
            ReplyWith(reply, hr);
            return;
        }
        // Keeps an enumerator's excessive count from taking the loop below past the vector.
        fetched = std::min(fetched, asked);
        ReplyWith(reply, hr);
        reply.U32(fetched);
        for (ULONG i = 0; i < fetched; ++i) {
            Traits::Write(reply, connection, items[i]);
            // Next handed over this reference; it must last until Write is done with the item.
            Traits::Free(items[i]);
        }
        return;
    }
    case 4: {
        const ULONG count = args.U32();
        ReplyWith(reply, args.Ok() ? enumerator->Skip(count) : E_INVALIDARG);
        return;
    }
    case 5:
        ReplyWith(reply, enumerator->Reset());
        return;
    case 6: {
        // Holds the clone until it is written to the reply, then drops the local reference on
        // leaving the block.
        CComPtr<Interface> copy;
        const HRESULT hr = enumerator->Clone(&copy);
        ReplyWith(reply, hr);
        if (SUCCEEDED(hr))
            WriteInterface(reply, connection, copy);
        return;
    }
    default:
        ReplyWith(reply, RPC_E_INVALIDMETHOD);
    }
}

template <class Proxy>
void DeleteEnumProxy(IUnknown* proxy)
{
    delete static_cast<Proxy*>(proxy);
}

using ConnectionsProxy = EnumProxy<IEnumConnections, ConnectionItem>;
using PointsProxy = EnumProxy<IEnumConnectionPoints, PointItem>;

} // namespace

bool IsEnumeratorInterface(REFIID iid)
{
    return IsEqualIID(iid, IID_IEnumConnections) || IsEqualIID(iid, IID_IEnumConnectionPoints);
}

// Must know the same IIDs as IsEnumeratorInterface, which ProxyManager::MakeProxy asks first. On
// null, deleter is left as it was.
IUnknown* MakeEnumeratorProxy(ProxyManager* manager, REFIID iid, void (*&deleter)(IUnknown*))
{
    if (IsEqualIID(iid, IID_IEnumConnections)) {
        deleter = DeleteEnumProxy<ConnectionsProxy>;
        return new ConnectionsProxy(manager, iid);
    }
    if (IsEqualIID(iid, IID_IEnumConnectionPoints)) {
        deleter = DeleteEnumProxy<PointsProxy>;
        return new PointsProxy(manager, iid);
    }
    return nullptr;
}

// typed must already be the pointer for iid: the static_cast below queries nothing.
bool ServeEnumerator(Connection* connection, REFIID iid, IUnknown* typed, std::uint16_t slot, Reader& args,
                     Writer& reply)
{
    if (IsEqualIID(iid, IID_IEnumConnections))
        ServeEnum<IEnumConnections, ConnectionItem>(connection, static_cast<IEnumConnections*>(typed), slot, args,
                                                    reply);
    else if (IsEqualIID(iid, IID_IEnumConnectionPoints))
        ServeEnum<IEnumConnectionPoints, PointItem>(connection, static_cast<IEnumConnectionPoints*>(typed), slot,
                                                    args, reply);
    else
        return false;
    return true;
}

} // namespace Com::Remote::Detail
