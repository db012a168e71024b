/*
 * Tests the per-thread counting of CoInitialize(Ex) and OleInitialize, the refusals and the
 * implicit MTA. The state is thread-local, so each case runs on a thread of its own and cannot
 * inherit an apartment from another case.
 */
#include "platform/com/apartment.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Runs body on a fresh thread, so that each case starts outside COM.
template <class Body>
void OnNewThread(Body body)
{
    // join() returns after the thread's thread-local objects are destroyed, so its COM state is
    // gone by then.
    std::thread(body).join();
}

TEST(ApartmentTest, CountsPerThreadWithTheApartmentKind)
{
    OnNewThread([] {
        EXPECT_EQ(Com::CurrentApartment(), Com::Apartment::None);
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        EXPECT_EQ(Com::CurrentApartment(), Com::Apartment::SingleThreaded);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE), S_FALSE);
        // Refused and therefore not counted: two calls have succeeded so far, and two
        // CoUninitialize() calls end the apartment.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
        CoUninitialize();
        EXPECT_EQ(Com::CurrentApartment(), Com::Apartment::SingleThreaded); // one more to undo
        CoUninitialize();
        EXPECT_EQ(Com::CurrentApartment(), Com::Apartment::None);

        // Once left, the thread may choose the other kind.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        EXPECT_EQ(Com::CurrentApartment(), Com::Apartment::MultiThreaded);
        EXPECT_EQ(CoInitialize(nullptr), RPC_E_CHANGED_MODE);
        EXPECT_EQ(OleInitialize(nullptr), RPC_E_CHANGED_MODE);
        CoUninitialize();
    });
}

TEST(ApartmentTest, BadArgumentsAreRefused)
{
    OnNewThread([] {
        int reserved = 0;
        EXPECT_EQ(CoInitializeEx(&reserved, COINIT_MULTITHREADED), E_INVALIDARG);
        EXPECT_EQ(CoInitializeEx(nullptr, 0x100), E_INVALIDARG);
        EXPECT_EQ(Com::CurrentApartment(), Com::Apartment::None);
    });
}

TEST(ApartmentTest, UnpairedUninitializeLeavesOtherUsersAlone)
{
    OnNewThread([] {
        CoUninitialize(); // nothing to undo: ignored
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        CoUninitialize();
        // The surplus call must not push the count below zero, or the CoInitialize() that follows
        // would not return S_OK.
        CoUninitialize(); // one too many, as a shut-down may make
        EXPECT_EQ(Com::CurrentApartment(), Com::Apartment::None);
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        EXPECT_TRUE(Com::CanActivate());
        CoUninitialize();
    });
}

TEST(ApartmentTest, OleInitializeCountsOnTopOfCom)
{
    OnNewThread([] {
        EXPECT_EQ(OleInitialize(nullptr), S_OK);
        EXPECT_EQ(OleInitialize(nullptr), S_FALSE);
        // COM's count is now 3 and OLE's is 2. The two OleUninitialize() calls take one from each,
        // leaving COM at 1 and the apartment in place.
        EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
        OleUninitialize();
        OleUninitialize();
        EXPECT_EQ(Com::CurrentApartment(), Com::Apartment::SingleThreaded);
        CoUninitialize();
        EXPECT_EQ(Com::CurrentApartment(), Com::Apartment::None);
        OleUninitialize(); // unpaired: ignored
        EXPECT_EQ(Com::CurrentApartment(), Com::Apartment::None);
    });
}

TEST(ApartmentTest, AThreadEndingInTheMtaLeavesIt)
{
    // Ends without CoUninitialize() on purpose: the thread state's destructor has to take the
    // thread out of the MTA count.
    OnNewThread([] { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); });
    // This thread never initialises COM, so it could activate only through an MTA thread still
    // counted in the process.
    OnNewThread([] { EXPECT_FALSE(Com::CanActivate()); });
}

} // namespace
