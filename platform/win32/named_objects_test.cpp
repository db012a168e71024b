/*
 * Checks mutexes and shared memory blocks from three sides: several threads of one process,
 * several handles to one name, and child processes that meet the parent only through a name. Code
 * run in a child makes no test assertions; it returns a small number saying which outcome it saw,
 * and the parent compares that number. RunInChild gives the number directly, while StartChild and
 * WaitChild split the run so that parent and child overlap. Where the two must take turns, they
 * use flags in a shared block or a byte in a pipe. Many checks read GetLastError straight after
 * the call, before another call can change it.
 */
#include "platform/win32/named_objects.h"

#include "platform/win32/errors.h"
#include "platform/win32/interlocked.h"
#include "platform/win32/root.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"
#include "testing/child_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <thread>
#include <unistd.h>

namespace {

using Vorlane::Testing::RunInChild;
using Vorlane::Testing::StartChild;
using Vorlane::Testing::WaitChild;

// Polls about once a millisecond and gives up after ten seconds, so a partner process that never
// answers makes a test fail instead of hang. The condition is tried before the deadline is looked
// at, and the steady clock keeps changes of the system time out of it.
bool WaitUntil(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Adding 0 leaves the value as it is and returns it through an atomic operation, matching the
// InterlockedExchange with which the other process sets the flag.
LONG Load(volatile LONG* value) { return InterlockedExchangeAdd(value, 0); }

// Whether another thread of this process could take the mutex right now (it
// gives it back at once).
bool FreeForAnotherThread(HANDLE mutex)
{
    DWORD result = WAIT_FAILED;
    // The try needs a thread of its own: the mutex is recursive, so a wait on the calling thread
    // would succeed even while that thread owns it. Timeout 0 makes it a pure probe.
    std::thread other([&] {
        result = WaitForSingleObject(mutex, 0);
        // An abandoned result also hands over ownership. Without the release the helper thread
        // would end as owner and the mutex would be abandoned a second time.
        if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED)
            ReleaseMutex(mutex);
    });
    other.join();
    // Abandoned counts as not free, although the mutex has been given back by now. The probe also
    // uses up the abandonment report, so a later wait no longer sees it.
    return result == WAIT_OBJECT_0;
}

// A named block of a few LONGs, mapped for the life of the object.
struct SharedLongs {
    // Creates the block or joins the existing one, so parent and child can both construct it
    // without agreeing who comes first.
    explicit SharedLongs(const wchar_t* name)
    {
        mapping = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name);
        // Size 0 maps the whole block. Either failure leaves values null, so users need to test
        // only that field.
        values = mapping ? static_cast<volatile LONG*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0)) : nullptr;
    }
    ~SharedLongs()
    {
        // View and handle each keep the block in existence, so both have to go before the name is
        // free again.
        if (values)
            UnmapViewOfFile(const_cast<LONG*>(values));
        if (mapping)
            CloseHandle(mapping);
    }
    HANDLE mapping = nullptr;
    volatile LONG* values = nullptr;
};

// --- mutexes in one process ---------------------------------------------

TEST(MutexTest, OwnerMayAcquireAgainAndMustReleaseAsOften)
{
    HANDLE mutex = CreateMutex(nullptr, FALSE, nullptr);
    ASSERT_NE(mutex, nullptr);
    EXPECT_TRUE(FreeForAnotherThread(mutex));
    // Two waits by the owner need two releases: after the first one below the mutex is still held,
    // the second frees it, and a third fails with ERROR_NOT_OWNER.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_FALSE(FreeForAnotherThread(mutex));

    bool releasedByOther = true;
    DWORD otherError = 0;
    // The last error belongs to the thread that made the call, so it is fetched inside the lambda
    // and carried out in a variable.
    std::thread other([&] {
        releasedByOther = ReleaseMutex(mutex);
        otherError = GetLastError();
    });
    other.join();
    EXPECT_FALSE(releasedByOther);
    EXPECT_EQ(otherError, static_cast<DWORD>(ERROR_NOT_OWNER));

    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_FALSE(FreeForAnotherThread(mutex));
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_TRUE(FreeForAnotherThread(mutex));
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    CloseHandle(mutex);
}

TEST(MutexTest, InitialOwnerHoldsItFromTheStart)
{
    // The cast gives both list elements the same type; a bare nullptr next to a string literal
    // would not let the loop deduce one.
    for (const wchar_t* name : {static_cast<const wchar_t*>(nullptr), L"Initial"}) {
        HANDLE mutex = CreateMutex(nullptr, TRUE, name);
        ASSERT_NE(mutex, nullptr);
        EXPECT_FALSE(FreeForAnotherThread(mutex)) << (name ? "named" : "unnamed");
        // Initial ownership counts as a single acquisition, so one release is enough to free the
        // mutex.
        EXPECT_TRUE(ReleaseMutex(mutex));
        EXPECT_TRUE(FreeForAnotherThread(mutex));
        CloseHandle(mutex);
    }
}

TEST(MutexTest, MutexOfAThreadThatEndedIsAbandoned)
{
    for (const wchar_t* name : {static_cast<const wchar_t*>(nullptr), L"Abandoned"}) {
        HANDLE mutex = CreateMutex(nullptr, FALSE, name);
        // The thread takes the mutex and ends without releasing it. Its exit code is the wait
        // result, which proves below that it really was the owner.
        HANDLE thread = Win32::StartThread([mutex] { return WaitForSingleObject(mutex, 0); });
        // Once the thread handle is signalled the abandonment has already happened, so the wait
        // further down does not race with it.
        ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
        DWORD code = 0;
        GetExitCodeThread(thread, &code);
        ASSERT_EQ(code, WAIT_OBJECT_0);
        CloseHandle(thread);

        HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        // The event is never set and stands at index 0, so the result has to carry the mutex's
        // index: WAIT_ABANDONED_0 + 1.
        const HANDLE both[] = {event, mutex};
        EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 1000), WAIT_ABANDONED_0 + 1) << (name ? "named" : "unnamed");
        EXPECT_FALSE(FreeForAnotherThread(mutex)) << "the waiter owns it now";
        EXPECT_TRUE(ReleaseMutex(mutex));
        EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "abandonment is reported once";
        ReleaseMutex(mutex);
        CloseHandle(event);
        CloseHandle(mutex);
    }

    // A thread started without this layer.
    HANDLE mutex = CreateMutex(nullptr, FALSE, nullptr);
    // Here abandonment has to follow from the thread ending, as StartThread is not involved.
    std::thread([mutex] { WaitForSingleObject(mutex, 0); }).join();
    EXPECT_EQ(WaitForSingleObject(mutex, 1000), WAIT_ABANDONED);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

TEST(MutexTest, SameNameInOneProcessIsOneMutex)
{
    HANDLE first = CreateMutex(nullptr, FALSE, L"Global\\Single");
    ASSERT_NE(first, nullptr);
    // Nothing resets the last error beforehand, so a successful creation has to set ERROR_SUCCESS
    // itself.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    HANDLE second = CreateMutex(nullptr, TRUE, L"Global\\Single");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_TRUE(FreeForAnotherThread(first)) << "initial ownership only for the creator";

    // Ownership ties the thread to the mutex, not to a handle: what is taken through first is held
    // for second too, and can be released there.
    ASSERT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
    EXPECT_FALSE(FreeForAnotherThread(second));
    EXPECT_TRUE(ReleaseMutex(second)) << "released through the other handle";
    EXPECT_TRUE(FreeForAnotherThread(second));

    HANDLE opened = OpenMutex(MUTEX_ALL_ACCESS, FALSE, L"Global\\Single");
    EXPECT_NE(opened, nullptr);
    CloseHandle(opened);
    CloseHandle(first);
    CloseHandle(second);
}

TEST(MutexTest, ThreadsCountingUnderANamedMutexLoseNothing)
{
    HANDLE mutex = CreateMutex(nullptr, FALSE, L"Count");
    volatile LONG counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Every thread opens its own handle by name, so the exclusion tested is that of the
            // name and not of a shared handle.
            HANDLE mine = CreateMutex(nullptr, FALSE, L"Count");
            for (int i = 0; i < 300; ++i) {
                if (WaitForSingleObject(mine, 5000) != WAIT_OBJECT_0)
                    return;
                // Read, yield and write are kept apart on purpose. If two threads were inside
                // together, both could read 7 and both write 8, and the total would fall short of
                // 4 * 300 = 1200.
                const LONG value = counter;
                std::this_thread::yield();
                counter = value + 1;
                ReleaseMutex(mine);
            }
            CloseHandle(mine);
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 1200);
    CloseHandle(mutex);
}

// --- mutexes across processes ---------------------------------------------

TEST(MutexTest, SecondProcessSeesAlreadyExistsUntilTheFirstCloses)
{
    // The child returns 0 when it created the mutex, 1 when the mutex already existed, 98 for any
    // other error and 99 when it got no handle.
    auto createInChild = [] {
        return RunInChild([] {
            // Starts from an error that is neither expected answer, so a CreateMutex that left the
            // last error untouched would show up as 98.
            SetLastError(ERROR_INVALID_FUNCTION);
            HANDLE mutex = CreateMutex(nullptr, FALSE, L"Global\\OneInstance");
            if (!mutex)
                return 99;
            const DWORD error = GetLastError();
            CloseHandle(mutex);
            return error == ERROR_ALREADY_EXISTS ? 1 : error == ERROR_SUCCESS ? 0 : 98;
        });
    };
    EXPECT_EQ(createInChild(), 0) << "nobody has it yet";

    HANDLE mutex = CreateMutex(nullptr, FALSE, L"Global\\OneInstance");
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(createInChild(), 1);
    // The second run shows that a child closing its handle does not end the object while the
    // parent still holds it.
    EXPECT_EQ(createInChild(), 1);

    CloseHandle(mutex);
    EXPECT_EQ(createInChild(), 0);
}

TEST(MutexTest, OpenMutexFindsOnlyAMutexSomeProcessHolds)
{
    // The child returns 0 when it could open the mutex, 1 for ERROR_FILE_NOT_FOUND and 2 for
    // another error.
    auto openInChild = [] {
        return RunInChild([] {
            HANDLE mutex = OpenMutex(SYNCHRONIZE, FALSE, L"Opened");
            if (mutex) {
                CloseHandle(mutex);
                return 0;
            }
            return GetLastError() == ERROR_FILE_NOT_FOUND ? 1 : 2;
        });
    };
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(OpenMutex(SYNCHRONIZE, FALSE, L"Opened"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // Also shows that the failed open just above did not bring the mutex into being.
    EXPECT_EQ(openInChild(), 1);

    HANDLE mutex = CreateMutex(nullptr, FALSE, L"Opened");
    EXPECT_EQ(openInChild(), 0);
    CloseHandle(mutex);
    EXPECT_EQ(openInChild(), 1);
}

TEST(MutexTest, OwnershipExcludesOtherProcessesAndDiesWithTheOwner)
{
    HANDLE mutex = CreateMutex(nullptr, TRUE, L"Exclusive");
    ASSERT_NE(mutex, nullptr);
    // The child returns 0 when it got the mutex, 1 on timeout and 2 otherwise, which includes
    // abandonment. With release false it exits as owner, without ReleaseMutex or CloseHandle.
    auto tryInChild = [](bool release) {
        return RunInChild([release] {
            HANDLE mine = CreateMutex(nullptr, FALSE, L"Exclusive");
            const DWORD result = WaitForSingleObject(mine, 20);
            if (result == WAIT_OBJECT_0 && release)
                ReleaseMutex(mine);
            return result == WAIT_OBJECT_0 ? 0 : result == WAIT_TIMEOUT ? 1 : 2;
        });
    };
    EXPECT_EQ(tryInChild(true), 1) << "held here";
    ASSERT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(tryInChild(true), 0);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "released by the child";
    ASSERT_TRUE(ReleaseMutex(mutex));

    EXPECT_EQ(tryInChild(false), 0) << "the child ends still owning it";
    // The parent's handle outlived the child, so the state of the dead owner is still there to be
    // reported. As within one process, it is reported once and the next wait is an ordinary one.
    EXPECT_EQ(WaitForSingleObject(mutex, 1000), WAIT_ABANDONED);
    ASSERT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

TEST(MutexTest, TwoProcessesCountingInASharedBlockLoseNothing)
{
    constexpr int kRounds = 150;
    // Runs in both processes at the same time. It returns 2 when the mutex or block is missing and
    // 3 when a wait does not end in plain ownership.
    auto count = [] {
        HANDLE mutex = CreateMutex(nullptr, FALSE, L"Local\\Counter");
        SharedLongs block(L"Local\\CounterBlock");
        if (!mutex || !block.values)
            return 2;
        for (int i = 0; i < kRounds; ++i) {
            if (WaitForSingleObject(mutex, 10000) != WAIT_OBJECT_0)
                return 3;
            // The pause between read and write widens the gap in which a second process could slip
            // in and cause a lost increment.
            const LONG value = block.values[0];
            ::usleep(50);
            block.values[0] = value + 1;
            ReleaseMutex(mutex);
            ::usleep(100);
        }
        CloseHandle(mutex);
        return 0;
    };
    // Mapped before either count starts and kept past both, so the block begins at zero and the
    // total outlives the views inside count. The expected sum is 2 * 150 = 300.
    SharedLongs block(L"Local\\CounterBlock");
    ASSERT_NE(block.values, nullptr);
    const pid_t child = StartChild(count);
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(WaitChild(child), 0);
    EXPECT_EQ(block.values[0], 2 * kRounds);
}

TEST(MutexTest, WaitAllGivesBackWhatItCouldNotComplete)
{
    SharedLongs flags(L"Flags");
    // The parent holds the flags block before the child starts, so both are sure to use the same
    // zero-filled one.
    ASSERT_NE(flags.values, nullptr);
    const pid_t holder = StartChild([] {
        HANDLE second = CreateMutex(nullptr, TRUE, L"Second");
        SharedLongs mine(L"Flags");
        InterlockedExchange(&mine.values[0], 1);
        if (!WaitUntil([&] { return Load(&mine.values[1]) == 1; }))
            return 1;
        ReleaseMutex(second);
        CloseHandle(second);
        return 0;
    });
    // Waits until the child has created Second. Initial ownership goes to the creator only, so if
    // the parent came first the child would not own it.
    ASSERT_TRUE(WaitUntil([&] { return Load(&flags.values[0]) == 1; }));

    HANDLE first = CreateMutex(nullptr, FALSE, L"First");
    HANDLE second = CreateMutex(nullptr, FALSE, L"Second");
    const HANDLE both[] = {first, second};
    // First is free and Second is held by the child, so waiting for both times out after 30 ms and
    // must not leave First owned.
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 30), WAIT_TIMEOUT);
    // Another process has to ask: on this thread a recursive wait would succeed even if First had
    // been kept by mistake.
    EXPECT_EQ(RunInChild([] {
                  HANDLE mutex = OpenMutex(SYNCHRONIZE, FALSE, L"First");
                  const bool taken = WaitForSingleObject(mutex, 0) == WAIT_OBJECT_0;
                  ReleaseMutex(mutex);
                  return taken ? 0 : 1;
              }),
              0)
        << "the first mutex was not kept by the failed wait";

    // Tells the child to release Second, after which the same wait can take both mutexes.
    InterlockedExchange(&flags.values[1], 1);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitChild(holder), 0);
    ReleaseMutex(first);
    ReleaseMutex(second);
    CloseHandle(first);
    CloseHandle(second);
}

TEST(MutexTest, ACreatorWaitsOutAProcessThatIsOnlyLooking)
{
    // Another process in the middle of OpenMutex on a name nobody holds: it has
    // the guard (byte 0) and tries the presence byte (byte 1) exclusively.
    const std::filesystem::path file = Win32::RootSubdir("run/mutex") / "Looked";
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t looker = StartChild([fd, ready] {
        // Zero initialisation makes the range start at offset 0 and sets l_pid to 0, which
        // F_OFD_SETLK requires. Length 2 covers both the guard and the presence byte.
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_len = 2;
        if (::fcntl(fd, F_OFD_SETLK, &lock) != 0 || ::write(ready[1], "x", 1) != 1)
            return 1;
        ::usleep(50 * 1000);
        return 0;   // gives up: nothing there
    });
    ::close(fd);   // the child's copy holds the locks
    char byte = 0;
    // Blocks until the child has both locks, so CreateMutex below runs into them during the 50 ms
    // the child keeps them.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);

    // The locked presence byte must not be taken for a real holder: the call has to wait for the
    // child to go and then report a new mutex, not ERROR_ALREADY_EXISTS.
    HANDLE mutex = CreateMutex(nullptr, FALSE, L"Looked");
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(WaitChild(looker), 0);
    CloseHandle(mutex);
}

TEST(MutexTest, NamesStayInsideTheirFolder)
{
    // The two long names, 250 and 251 characters, differ only in the last one. Their file names
    // may have at most 200 bytes, so a plain cut would make them collide.
    const std::wstring longName(250, L'n');
    const std::wstring names[] = {L"../escape",   L"a/b",          L"a\\b",         L"a%2Fb",
                                  L"..",          L".",            L"Global\\Name", L"Local\\Name",
                                  L"Name",        L"\u00fcml\u2603", longName,      longName + L"x"};
    // All handles stay open until the end; if two names led to one object, the later creation
    // would report ERROR_ALREADY_EXISTS.
    std::vector<HANDLE> handles;
    for (const std::wstring& name : names) {
        HANDLE mutex = CreateMutex(nullptr, FALSE, name.c_str());
        ASSERT_NE(mutex, nullptr) << std::string(name.begin(), name.end());
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << "each name is its own object";
        handles.push_back(mutex);
    }
    const std::filesystem::path folder = Win32::Root() / "run" / "mutex";
    int files = 0;
    // Searches the whole root, not just the mutex folder, so a file that "../escape" put one level
    // up would be found. This relies on the root holding no files from elsewhere.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Win32::Root())) {
        if (!entry.is_regular_file())
            continue;
        EXPECT_EQ(entry.path().parent_path(), folder) << entry.path();
        EXPECT_LE(entry.path().filename().string().size(), 200u);
        ++files;
    }
    // One file for each name; fewer would mean that two names share a file.
    EXPECT_EQ(files, static_cast<int>(std::size(names)));

    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(CreateMutex(nullptr, FALSE, std::wstring(MAX_PATH + 1, L'x').c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
    for (HANDLE h : handles)
        CloseHandle(h);
}

// --- shared blocks ---------------------------------------------------------

TEST(FileMappingTest, BlockWrittenByOneProcessIsReadByTheOther)
{
    HANDLE mapping = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, L"Local\\Status");
    ASSERT_NE(mapping, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    auto* bytes = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::memcmp(bytes, std::string(64, '\0').data(), 64), 0) << "zero-filled";
    std::strcpy(bytes, "from parent");

    // The child returns 1 when the block cannot be opened, 2 when the parent's text is not there,
    // and 3 when creating it again does not report ERROR_ALREADY_EXISTS.
    EXPECT_EQ(RunInChild([] {
                  HANDLE opened = OpenFileMapping(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, L"Local\\Status");
                  if (!opened)
                      return 1;
                  auto* view = static_cast<char*>(MapViewOfFile(opened, FILE_MAP_ALL_ACCESS, 0, 0, 64));
                  if (!view || std::strcmp(view, "from parent") != 0)
                      return 2;
                  // Offset 32 lies beyond the 12 bytes of the parent's text with its terminator,
                  // so both texts can be checked afterwards.
                  std::strcpy(view + 32, "from child");
                  UnmapViewOfFile(view);

                  HANDLE created =
                      CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, L"Local\\Status");
                  return created && GetLastError() == ERROR_ALREADY_EXISTS ? 0 : 3;
              }),
              0);
    EXPECT_STREQ(bytes + 32, "from child");

    HANDLE again = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, L"Local\\Status");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    auto* second = static_cast<char*>(MapViewOfFile(again, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(second, nullptr);
    // Mapping again gives a separate address range over the same memory, which is why each view is
    // unmapped by itself.
    EXPECT_NE(second, bytes);
    EXPECT_STREQ(second, "from parent") << "two views of one block";

    EXPECT_TRUE(UnmapViewOfFile(second));
    EXPECT_TRUE(UnmapViewOfFile(bytes));
    CloseHandle(again);
    CloseHandle(mapping);
}

TEST(FileMappingTest, BlockLivesWhileAViewIsMappedAndStartsEmptyAfterwards)
{
    const std::filesystem::path stale = Win32::RootSubdir("run/shm") / "Block";
    // Plants a file where the block's own file will be, longer than the block: 100 bytes against
    // 16. Since no process holds it, creation has to count as new and must not let the old bytes
    // through.
    Vorlane::Testing::WriteFile(stale, std::string(100, 'x'));

    HANDLE mapping = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, L"Block");
    ASSERT_NE(mapping, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << "a file nobody holds is not an object";
    auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(std::memcmp(view, std::string(16, '\0').data(), 16), 0) << "stale content cleared";
    std::memcpy(view, "kept", 5);
    // From here on the mapped view alone keeps the block alive.
    CloseHandle(mapping);

    // The child returns 0 when it reads the text, 1 when the name is not found, 2 for another open
    // error and 3 when the view or its content is wrong.
    auto readInChild = [] {
        return RunInChild([] {
            HANDLE opened = OpenFileMapping(FILE_MAP_READ, FALSE, L"Block");
            if (!opened)
                return GetLastError() == ERROR_FILE_NOT_FOUND ? 1 : 2;
            auto* bytes = static_cast<char*>(MapViewOfFile(opened, FILE_MAP_READ, 0, 0, 0));
            return bytes && std::strcmp(bytes, "kept") == 0 ? 0 : 3;
        });
    };
    EXPECT_EQ(readInChild(), 0) << "the view keeps it open";
    ASSERT_TRUE(UnmapViewOfFile(view));
    EXPECT_EQ(readInChild(), 1);

    // With the last view gone, creating the name again has to give a new block: the first byte
    // must be zero, not the 'k' written earlier.
    EXPECT_EQ(RunInChild([] {
                  HANDLE created = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, L"Block");
                  if (!created || GetLastError() != ERROR_SUCCESS)
                      return 1;
                  auto* bytes = static_cast<char*>(MapViewOfFile(created, FILE_MAP_READ, 0, 0, 0));
                  return bytes && bytes[0] == '\0' ? 0 : 2;
              }),
              0);
}

TEST(FileMappingTest, UnnamedBlockIsSharedBetweenItsViews)
{
    HANDLE mapping = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8, nullptr);
    ASSERT_NE(mapping, nullptr);
    auto* first = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    // Asking for all 8 bytes is the same as asking for 0, the whole block. The read view has to
    // show what is written through the other one.
    auto* second = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 8));
    ASSERT_TRUE(first && second);
    first[3] = 'z';
    EXPECT_EQ(second[3], 'z');
    UnmapViewOfFile(first);
    UnmapViewOfFile(second);
    CloseHandle(mapping);
}

TEST(FileMappingTest, BadRequestsFail)
{
    HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE block = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
    HANDLE readOnly = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 4096, nullptr);
    ASSERT_TRUE(block && readOnly);

    struct CreateCase {
        HANDLE file;
        DWORD protect;
        DWORD size;
        DWORD error;
    };
    // In turn: a handle that is not INVALID_HANDLE_VALUE, a protection other than the two accepted
    // ones, and a size of zero.
    const CreateCase creates[] = {
        {event, PAGE_READWRITE, 16, ERROR_INVALID_HANDLE},
        {INVALID_HANDLE_VALUE, 0x10, 16, ERROR_INVALID_PARAMETER},
        {INVALID_HANDLE_VALUE, PAGE_READWRITE, 0, ERROR_INVALID_PARAMETER},
    };
    for (const CreateCase& c : creates) {
        // Reset for every case, because neighbouring cases expect the same error and a leftover
        // value would pass for a new one.
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(CreateFileMapping(c.file, nullptr, c.protect, 0, c.size, L"Bad"), nullptr) << c.error;
        EXPECT_EQ(GetLastError(), c.error);
    }

    struct MapCase {
        HANDLE mapping;
        DWORD access;
        DWORD offset;
        SIZE_T bytes;
        DWORD error;
    };
    // Offset 4096 is not a multiple of 65536, and the alignment error is expected although it is
    // also the end of the block. Offset 65536 is aligned but past the end, and 4097 bytes is one
    // more than the block has. The last case asks to write to a read-only block.
    const MapCase maps[] = {
        {event, FILE_MAP_READ, 0, 0, ERROR_INVALID_HANDLE},
        {block, FILE_MAP_READ, 4096, 0, ERROR_MAPPED_ALIGNMENT},
        {block, FILE_MAP_READ, 65536, 0, ERROR_INVALID_PARAMETER},
        {block, FILE_MAP_READ, 0, 4097, ERROR_INVALID_PARAMETER},
        {readOnly, FILE_MAP_WRITE, 0, 0, ERROR_ACCESS_DENIED},
    };
    for (const MapCase& c : maps) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(MapViewOfFile(c.mapping, c.access, 0, c.offset, c.bytes), nullptr) << c.error;
        EXPECT_EQ(GetLastError(), c.error);
    }

    void* view = MapViewOfFile(readOnly, FILE_MAP_READ, 0, 0, 0);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(UnmapViewOfFile(view));
    int local = 0;
    // An address already unmapped, one that was never a view, and null are all refused with the
    // same error.
    const void* strangers[] = {view, &local, nullptr};
    for (const void* address : strangers) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(UnmapViewOfFile(address));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
    }

    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(OpenFileMapping(FILE_MAP_READ, FALSE, L"Nowhere"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    CloseHandle(readOnly);
    CloseHandle(block);
    CloseHandle(event);
}

} // namespace
