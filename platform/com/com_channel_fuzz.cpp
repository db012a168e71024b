// libFuzzer target for the COM channel's incoming side: any bytes as the
// frames a peer sends (length-prefixed, read from a socket by the channel's
// frame reader), each request answered by the stubs as the connection's
// reader hands it to them: the process object, and an exported object with
// IDispatch, a class factory and connection points. What a run exported is
// dropped after it.

#include "platform/com/apartment.h"
#include "platform/com/com_channel.h"
#include "platform/com/com_channel_fuzz_input.h"

#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace Com::Remote::Detail;

std::shared_ptr<Connection>& Channel()
{
    // A connection whose peer is gone: replies and callbacks go nowhere.
    static std::shared_ptr<Connection> connection = [] {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
            std::abort();
        ::close(fds[1]);
        return std::make_shared<Connection>(fds[0], false);
    }();
    return connection;
}

IUnknown* TheServed()
{
    static IUnknown* served = [] {
        IUnknown* object = nullptr;
        if (FAILED(Com::CreateInstance<ComChannelFuzz::Served>(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object))))
            std::abort();
        return object;
    }();
    return served;
}

HRESULT Provide(Com::Remote::ProcessObject kind, REFCLSID, const std::wstring&, IUnknown** object)
{
    if (kind != Com::Remote::ProcessObject::ClassObject)
        return REGDB_E_CLASSNOTREG;
    *object = TheServed();
    (*object)->AddRef();
    return S_OK;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    Com::Remote::SetProcessObjectProvider(&Provide);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A frame cut short makes the reader size its buffer as the length says
    // (up to the channel's limit) before it meets the end: the input stops
    // before such a frame when it would ask for more than 64 KiB.
    for (std::size_t at = 0; at + 4 <= size;) {
        const std::size_t length = data[at] | (data[at + 1] << 8) | (data[at + 2] << 16) |
                                   (static_cast<std::size_t>(data[at + 3]) << 24);
        if (length > size - at - 4) {
            if (length > Com::Wire::kMaxFrame || length <= 65536)
                break;
            size = at;
            break;
        }
        at += 4 + length;
    }
    // The bytes arrive on a socket, as from a peer, written from a thread of
    // their own so that no input outgrows the socket's buffer.
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        std::abort();
    std::thread peer([&] {
        for (std::size_t sent = 0; sent < size;) {
            const ssize_t n = ::send(fds[1], data + sent, size - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<std::size_t>(n);
        }
        ::close(fds[1]);
    });
    const int fd = fds[0];
    Connection* connection = Channel().get();
    const std::uint64_t exported = Export(TheServed(), connection);
    std::string frame;
    for (int frames = 0; frames < 64 && Com::Channel::ReadFrame(fd, frame); ++frames) {
        Reader header(frame.data(), frame.size());
        const std::uint8_t kind = header.U8();
        header.U32(); // the call id
        if (!header.Ok() || kind != kRequest)
            continue;
        const std::uint64_t object = header.U64();
        const IID iid = header.Guid();
        const std::uint16_t slot = header.U16();
        if (!header.Ok())
            continue;
        Writer reply;
        ServeObject(connection, object == 0 ? 0 : exported, iid, slot, header, reply);
    }
    ::close(fd);
    peer.join();
    DropConnection(connection);
    return 0;
}
