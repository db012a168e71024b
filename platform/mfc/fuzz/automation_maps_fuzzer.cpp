// libFuzzer target for calls from other processes into the framework's
// automation maps: the first byte picks the dispatch map or one of the
// simple sinks, the rest is an IDispatch::Invoke request as the channel
// carries it (any count, types, by-reference values, nulls, named
// arguments). Every request gets an answer; none may crash or leak.

#include "platform/com/remote_internal.h"
#include "platform/com/remote_variant.h"
#include "platform/mfc/fuzz/automation_maps_targets.h"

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    using namespace AutomationMapsFuzz;
    if (size == 0)
        return 0;
    static EventsTarget* target = new EventsTarget;
    static SinkOwner* owner = new SinkOwner;
    IDispatch* dispatch = nullptr;
    switch (data[0] % kTargets) {
    case kDispatchMap:
        dispatch = target->GetIDispatch(FALSE);
        break;
    case kClickSink:
        dispatch = static_cast<SinkOwner::ClickSink*>(owner);
        break;
    default:
        dispatch = static_cast<SinkOwner::StatusSink*>(owner);
        break;
    }
    Com::Wire::Reader request(reinterpret_cast<const char*>(data) + 1, size - 1);
    Com::Wire::Writer reply;
    Com::Remote::ServeInvoke(request, reply, Channel(), dispatch);
    return 0;
}
