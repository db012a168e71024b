// CoDisconnectObject against the channel's own releases: a release that a
// channel thread has begun (the peer's last reference) ends before the
// disconnection returns, so an object can disconnect itself in its
// destructor without the channel reaching it afterwards.

#include "platform/com/remote_internal.h"

#include "platform/win32/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using Com::Remote::Detail::Connection;

// Counts nothing; its first Release after slowRelease waits to be let go,
// and while watched its QueryInterface tells that a disconnection began.
class SlowRelease final : public IUnknown {
public:
    HANDLE releaseEntered = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE releaseMayEnd = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE disconnecting = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> slowRelease{false};
    std::atomic<bool> watchQuery{false};
    std::atomic<bool> releaseEnded{false};

    ~SlowRelease()
    {
        CloseHandle(releaseEntered);
        CloseHandle(releaseMayEnd);
        CloseHandle(disconnecting);
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (!IsEqualIID(iid, IID_IUnknown))
            return E_NOINTERFACE;
        if (watchQuery)
            SetEvent(disconnecting);
        *object = this;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        if (slowRelease.exchange(false)) {
            SetEvent(releaseEntered);
            WaitForSingleObject(releaseMayEnd, INFINITE);
            releaseEnded = true;
        }
        return 1;
    }
};

TEST(CoDisconnectObject, ReturnsOnlyAfterAReleaseTheChannelBegan)
{
    SlowRelease object;
    // Any address stands for the connection the reference was exported to.
    const auto* peer = reinterpret_cast<const Connection*>(&object);
    const std::uint64_t id = Com::Remote::Detail::Export(&object, peer);
    ASSERT_NE(id, 0u);

    object.slowRelease = true;
    std::thread channel([&] { Com::Remote::Detail::ReleaseExported(id, peer, 1); });
    ASSERT_EQ(WaitForSingleObject(object.releaseEntered, 10000), WAIT_OBJECT_0);

    object.watchQuery = true;
    std::atomic<bool> endedFirst{false};
    std::thread owner([&] {
        EXPECT_EQ(CoDisconnectObject(&object, 0), S_OK);
        endedFirst = object.releaseEnded.load();
    });
    ASSERT_EQ(WaitForSingleObject(object.disconnecting, 10000), WAIT_OBJECT_0);
    SetEvent(object.releaseMayEnd);
    owner.join();
    channel.join();
    EXPECT_TRUE(endedFirst) << "the disconnection returned while the channel was still releasing";

    // Nothing is left to disconnect, and a second disconnection waits for nothing.
    EXPECT_EQ(CoDisconnectObject(&object, 0), S_OK);
}

} // namespace
