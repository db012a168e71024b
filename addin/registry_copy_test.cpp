/*
 * Checks the registry copier by seeding a small tree, running a copy and comparing the result code
 * and a text listing of the destination with the expected lines. The cases cover the option bits,
 * the depth limit, long data, excluded names, the result codes and the question put when the
 * object is not ready. The tests write below the same key, so each clears it before seeding; one
 * deletion removes source and destination together, as both lie under it.
 */
#include "addin/registry_copy.h"

#include "addin/registry_test_support.h"

#include "platform/ui/message_box.h"
#include "platform/ui/messages.h"
#include "platform/ui/test_api.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace AddinTest;
using Lines = std::vector<std::string>;

const std::wstring kSource = L"Software\\Test\\Source";
const std::wstring kDestination = L"Software\\Test\\Destination";

// Listing returns its lines sorted, so expected lines written in reading order are sorted the same
// way before comparing.
Lines Sorted(Lines lines)
{
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The source: values, a default value, a value without data and two
// sub-keys; the destination already holds A, Sub1 with X and Own.
void SeedSourceAndDestination()
{
    DeleteKey(HKEY_CURRENT_USER, L"Software\\Test");
    // A and X differ between the two sides (1 against 99, 10 against 77), so the number found
    // afterwards tells which side won.
    SetDword(HKEY_CURRENT_USER, kSource, L"A", 1);
    SetString(HKEY_CURRENT_USER, kSource, L"B", L"source");
    SetString(HKEY_CURRENT_USER, kSource, L"", L"default");
    // Holds no data, so the copier passes over it and no expected list below contains it.
    SetBytes(HKEY_CURRENT_USER, kSource, L"Empty", REG_BINARY, "");
    SetDword(HKEY_CURRENT_USER, kSource + L"\\Sub1", L"X", 10);
    SetDword(HKEY_CURRENT_USER, kSource + L"\\Sub1\\Deep", L"Y", 11);
    SetString(HKEY_CURRENT_USER, kSource + L"\\Sub2", L"Z", L"z");
    SetDword(HKEY_CURRENT_USER, kDestination, L"A", 99);
    SetDword(HKEY_CURRENT_USER, kDestination + L"\\Sub1", L"X", 77);
    // Exists only in the destination and has to survive every case, since a copy adds or replaces
    // but deletes nothing.
    SetDword(HKEY_CURRENT_USER, kDestination + L"\\Sub1", L"Own", 5);
}

// Uses a new copier for each call, so no settings or readiness carry over from one case to the
// next.
int Copy(int options, int maxDepth = 0, const wchar_t** excluded = nullptr, unsigned count = 0)
{
    QVRegistryCopy copy;
    return copy.CopyKey(kSource.c_str(), kDestination.c_str(), maxDepth, HKEY_CURRENT_USER, HKEY_CURRENT_USER,
                        options, excluded, count);
}

TEST(QVRegistryCopy, OptionsDecideWhatReachesTheDestination)
{
    const std::string ownDefault = StringLine(".", "", L"default");
    const std::string b = StringLine(".", "B", L"source");
    const std::string z = StringLine("Sub2", "Z", L"z");
    const std::string own = DwordLine("Sub1", "Own", 5);
    // Both lists are complete, so a line too many fails a case as much as a missing one. The keys
    // are compared as written and must be given in sorted order.
    const struct Case {
        int options;
        Lines values;
        Lines keys;
    } cases[] = {
        // Keys only; the existing Sub1 is left whole.
        {0, {DwordLine(".", "A", 99), DwordLine("Sub1", "X", 77), own}, {"Sub1", "Sub2"}},
        // Values that are not there yet; Sub1 still skipped.
        {1, {DwordLine(".", "A", 99), b, ownDefault, DwordLine("Sub1", "X", 77), own, z}, {"Sub1", "Sub2"}},
        // Merged into Sub1 without replacing X.
        {3,
         {DwordLine(".", "A", 99), b, ownDefault, DwordLine("Sub1", "X", 77), own, DwordLine("Sub1\\Deep", "Y", 11), z},
         {"Sub1", "Sub1\\Deep", "Sub2"}},
        // Replacing, but Sub1 skipped.
        {5, {DwordLine(".", "A", 1), b, ownDefault, DwordLine("Sub1", "X", 77), own, z}, {"Sub1", "Sub2"}},
        // The migration's options: everything, merged and replaced.
        {7,
         {DwordLine(".", "A", 1), b, ownDefault, DwordLine("Sub1", "X", 10), own, DwordLine("Sub1\\Deep", "Y", 11), z},
         {"Sub1", "Sub1\\Deep", "Sub2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("options " + std::to_string(c.options));
        SeedSourceAndDestination();
        // Taken before the copy, to show afterwards that the source was only read.
        const Lines source = Listing(HKEY_CURRENT_USER, kSource);
        EXPECT_EQ(Copy(c.options), QVRegistryCopy::kSuccess);
        EXPECT_EQ(Listing(HKEY_CURRENT_USER, kDestination), Sorted(c.values));
        EXPECT_EQ(KeyListing(HKEY_CURRENT_USER, kDestination), c.keys);
        EXPECT_EQ(Listing(HKEY_CURRENT_USER, kSource), source);
    }
}

TEST(QVRegistryCopy, ADepthLimitCopiesTheValuesOfTheLastLevelButNotItsKeys)
{
    DeleteKey(HKEY_CURRENT_USER, L"Software\\Test");
    std::wstring key = kSource;
    // Each level holds its own number, so a listed value shows which level it came from.
    for (int level = 1; level <= 7; ++level) {
        key += L"\\L" + std::to_wstring(level);
        SetDword(HKEY_CURRENT_USER, key, L"level", static_cast<DWORD>(level));
    }
    // The source counts as level 1, so L4 is level 5 and still has its sub-key L5 made. L5 is
    // level 6: it gets its value, but L6 is not created.
    EXPECT_EQ(Copy(7, 5), QVRegistryCopy::kSuccess);
    EXPECT_EQ(KeyListing(HKEY_CURRENT_USER, kDestination),
              (Lines{"L1", "L1\\L2", "L1\\L2\\L3", "L1\\L2\\L3\\L4", "L1\\L2\\L3\\L4\\L5"}));
    const Lines values = Listing(HKEY_CURRENT_USER, kDestination);
    ASSERT_EQ(values.size(), 5u);
    EXPECT_NE(std::find(values.begin(), values.end(), DwordLine("L1\\L2\\L3\\L4\\L5", "level", 5)), values.end());

    // Removed so that the seven keys counted next all come from the copy without a limit.
    DeleteKey(HKEY_CURRENT_USER, kDestination);
    EXPECT_EQ(Copy(7, 0), QVRegistryCopy::kSuccess);
    EXPECT_EQ(KeyListing(HKEY_CURRENT_USER, kDestination).size(), 7u);
}

TEST(QVRegistryCopy, LongNamesAndLargeValuesArriveWhole)
{
    DeleteKey(HKEY_CURRENT_USER, L"Software\\Test");
    const std::wstring longName(300, L'n');
    std::string large(200000, '\0');
    // The cast keeps the low byte of i * 7, so the data runs through all 256 byte values before
    // repeating; index 37 gives 259, stored as 3. Data shifted by one byte therefore compares
    // unequal.
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>(i * 7);
    SetBytes(HKEY_CURRENT_USER, kSource, longName, REG_BINARY, large);
    SetDword(HKEY_CURRENT_USER, kSource + L"\\" + std::wstring(250, L'k'), L"v", 3);
    EXPECT_EQ(Copy(7), QVRegistryCopy::kSuccess);
    EXPECT_EQ(Listing(HKEY_CURRENT_USER, kDestination), Listing(HKEY_CURRENT_USER, kSource));
}

// The keys listed are those that must still be copied. With gamma given before ALPHA, the copier's
// own sorting matters: the whole-name search stops at the first entry that sorts after the name,
// so in the given order the search for Alpha would end at gamma and Alpha would be copied.
TEST(QVRegistryCopy, ExcludedSubKeys)
{
    const struct Case {
        const char* name;
        int options;
        std::vector<const wchar_t*> excluded;
        Lines keys;
    } cases[] = {
        {"whole name, any case", 8, {L"alpha"}, {"AlphaBeta", "Gamma", "beta"}},
        {"whole name, case", 8 | 16, {L"alpha"}, {"Alpha", "AlphaBeta", "Gamma", "beta"}},
        {"whole name, case, one of two spellings", 8 | 16, {L"alpha", L"Alpha"}, {"AlphaBeta", "Gamma", "beta"}},
        {"whole names, sorted first", 8, {L"gamma", L"ALPHA"}, {"AlphaBeta", "beta"}},
        {"contained, any case", 0, {L"alpha"}, {"Gamma", "beta"}},
        {"contained, case", 16, {L"Beta"}, {"Alpha", "Gamma", "beta"}},
        {"contained, longer than every name", 0, {L"AlphaBetaGamma"}, {"Alpha", "AlphaBeta", "Gamma", "beta"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteKey(HKEY_CURRENT_USER, L"Software\\Test");
        for (const wchar_t* name : {L"Alpha", L"beta", L"Gamma", L"AlphaBeta"})
            MakeKey(HKEY_CURRENT_USER, kSource + L"\\" + name);
        // CopyKey takes a pointer to non-const elements while c is const, so it gets a copy. The
        // check at the end compares pointers in their order, not texts.
        std::vector<const wchar_t*> excluded = c.excluded;
        EXPECT_EQ(Copy(1 | c.options, 0, excluded.data(), static_cast<unsigned>(excluded.size())),
                  QVRegistryCopy::kSuccess);
        EXPECT_EQ(KeyListing(HKEY_CURRENT_USER, kDestination), c.keys);
        EXPECT_EQ(std::vector<const wchar_t*>(excluded), c.excluded); // the caller's list is not reordered
    }
}

TEST(QVRegistryCopy, ResultCodes)
{
    DeleteKey(HKEY_CURRENT_USER, L"Software\\Test");
    SetDword(HKEY_CURRENT_USER, kSource, L"A", 1);
    SetDword(HKEY_CURRENT_USER, kSource + L"\\Inner", L"B", 2);
    // One copier serves all the calls here, so anything a refused call left behind could disturb a
    // later one.
    QVRegistryCopy copy;
    const wchar_t* empty[] = {L""};
    const wchar_t* null[] = {nullptr};
    const wchar_t* secondEmpty[] = {L"x", L""};
    auto code = [&](const wchar_t* source, const wchar_t* destination, HKEY destinationRoot = HKEY_CURRENT_USER,
                    const wchar_t** excluded = nullptr, unsigned count = 0) {
        return copy.CopyKey(source, destination, 0, HKEY_CURRENT_USER, destinationRoot, 7, excluded, count);
    };
    EXPECT_EQ(code(nullptr, L"Software\\Test\\D"), QVRegistryCopy::kNoSource);
    EXPECT_EQ(code(L"", L"Software\\Test\\D"), QVRegistryCopy::kNoSource);
    // The source is opened before the destination path is looked at, so it has to exist for this
    // code to appear.
    EXPECT_EQ(code(kSource.c_str(), L""), QVRegistryCopy::kNoDestination);
    EXPECT_EQ(code(kSource.c_str(), nullptr), QVRegistryCopy::kNoDestination);
    EXPECT_EQ(code(kSource.c_str(), L"Software\\Test\\D", HKEY_CURRENT_USER, empty, 1),
              QVRegistryCopy::kBadExcludedName);
    EXPECT_EQ(code(kSource.c_str(), L"Software\\Test\\D", HKEY_CURRENT_USER, null, 1),
              QVRegistryCopy::kBadExcludedName);
    // A good first entry does not hide the empty second one, because each entry up to the count is
    // examined until a bad one turns up.
    EXPECT_EQ(code(kSource.c_str(), L"Software\\Test\\D", HKEY_CURRENT_USER, secondEmpty, 2),
              QVRegistryCopy::kBadExcludedName);
    EXPECT_EQ(code(kSource.c_str(), L"Software\\Test\\D", HKEY_CURRENT_USER, nullptr, 1),
              QVRegistryCopy::kBadExcludedName);
    EXPECT_EQ(code(L"Software\\Test\\Missing", L"Software\\Test\\D"), QVRegistryCopy::kSourceNotOpened);
    // Opening the destination and creating it both have to fail for this code. The setting is
    // taken back right after, since a later call copies into the same root.
    Win32::SetMachineHiveReadOnly(true);
    EXPECT_EQ(code(kSource.c_str(), L"Software\\Test\\D", HKEY_LOCAL_MACHINE), QVRegistryCopy::kDestinationNotOpened);
    Win32::SetMachineHiveReadOnly(false);

    // Into itself or below itself, on one root.
    for (const wchar_t* inside : {L"Software\\Test\\Source", L"SOFTWARE\\test\\source\\", L"Software\\Test\\Source\\New",
                                  L"software\\test\\SOURCE\\Inner\\Deeper"}) {
        // Two of the paths differ from the source in case, one of them also by a closing
        // backslash, so both sides must be brought to one form before comparing.
        EXPECT_EQ(code(kSource.c_str(), inside), QVRegistryCopy::kDestinationInsideSource) << Win32::ToUtf8(inside);
        // The refusal must come before the destination is created, or Source\New would exist now.
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kSource + L"\\New"));
    }
    // A name that only begins like the source, and the same path of another root.
    EXPECT_EQ(code(kSource.c_str(), L"Software\\Test\\SourceOlder"), QVRegistryCopy::kSuccess);
    EXPECT_EQ(Listing(HKEY_CURRENT_USER, L"Software\\Test\\SourceOlder"), Listing(HKEY_CURRENT_USER, kSource));
    EXPECT_EQ(code(kSource.c_str(), kSource.c_str(), HKEY_LOCAL_MACHINE), QVRegistryCopy::kSuccess);
    EXPECT_EQ(Listing(HKEY_LOCAL_MACHINE, kSource), Listing(HKEY_CURRENT_USER, kSource));
    // The excluded list of a refused call is not kept for the next one.
    EXPECT_EQ(code(kSource.c_str(), L"Software\\Test\\Again"), QVRegistryCopy::kSuccess);
    EXPECT_EQ(KeyListing(HKEY_CURRENT_USER, L"Software\\Test\\Again"), Lines{"Inner"});
}

TEST(QVRegistryCopy, CheckedStepsAskWhenNotInitialized)
{
    DeleteKey(HKEY_CURRENT_USER, L"Software\\Test");
    SetDword(HKEY_CURRENT_USER, kSource, L"A", 1);
    SetDword(HKEY_CURRENT_USER, kSource + L"\\Inner", L"B", 2);
    HKEY source = nullptr;
    HKEY destination = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kSource.c_str(), 0, KEY_READ, &source), ERROR_SUCCESS);
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kDestination.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                              &destination, nullptr),
              ERROR_SUCCESS);
    Ui::Test::MessageBoxResponder responder;

    // Ready after construction: no question, the object's own options (keys only).
    QVRegistryCopy copy(0, 0);
    // This step uses up the readiness given by construction, which is why the following ones ask.
    EXPECT_EQ(copy.CopyKeyChecked(source, destination), QVRegistryCopy::kSuccess);
    EXPECT_TRUE(responder.Calls().empty());
    EXPECT_EQ(KeyListing(HKEY_CURRENT_USER, kDestination), Lines{"Inner"});
    EXPECT_TRUE(Listing(HKEY_CURRENT_USER, kDestination).empty());

    // Not ready any more: No declines, Yes goes on and reports it.
    responder.Expect(IDNO).Expect(IDYES).Expect(IDYES);
    // The queued answers are used in order. No returns before the step runs; the first Yes runs it
    // and turns its success into kDoneWithoutInitialize.
    EXPECT_EQ(copy.CopyValuesChecked(source, destination), QVRegistryCopy::kDeclinedWithoutInitialize);
    EXPECT_EQ(copy.CopyValuesChecked(source, destination), QVRegistryCopy::kDoneWithoutInitialize);
    // The question comes before the handles are checked, so a null source still uses up the third
    // answer.
    EXPECT_EQ(copy.CopyValuesChecked(nullptr, destination), QVRegistryCopy::kNoSource);
    const auto calls = responder.Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].caption, L"Registry Copy WARNING");
    // A search by rfind from position 0 can match only at the start, so this tests how the text
    // begins and leaves the rest open.
    EXPECT_EQ(calls[0].text.rfind(L"Initialize was not called before attempting to copy the registry data.\r\n", 0),
              0u);
    EXPECT_EQ(calls[0].type, MB_YESNO | MB_DEFBUTTON2 | MB_ICONWARNING);
    EXPECT_EQ(calls[0].owner, nullptr);
    // Options 0 copy no values, so that both answers left the destination empty.
    EXPECT_TRUE(Listing(HKEY_CURRENT_USER, kDestination).empty());

    // CopyKey restores the object's own settings: still keys only afterwards.
    SetDword(HKEY_CURRENT_USER, kSource + L"\\Inner\\New", L"C", 3);
    // CopyKey asks nothing although the object is not ready, and leaves it not ready, so the next
    // checked step needs an answer again.
    EXPECT_EQ(copy.CopyKey(kSource.c_str(), L"Software\\Test\\Other", 0, HKEY_CURRENT_USER, HKEY_CURRENT_USER, 7),
              QVRegistryCopy::kSuccess);
    EXPECT_FALSE(Listing(HKEY_CURRENT_USER, L"Software\\Test\\Other").empty());
    responder.Expect(IDYES);
    EXPECT_EQ(copy.CopyKeyChecked(source, destination), QVRegistryCopy::kDoneWithoutInitialize);
    // Options 7 would have copied A, so an empty listing shows that the object is back to options
    // 0.
    EXPECT_TRUE(Listing(HKEY_CURRENT_USER, kDestination).empty());
    copy.Initialize(0, 1);
    EXPECT_EQ(copy.CopyValuesChecked(source, destination), QVRegistryCopy::kSuccess);
    // Only A arrives: copying values does not go into sub-keys, so B of Inner stays out.
    EXPECT_EQ(Listing(HKEY_CURRENT_USER, kDestination), Lines{DwordLine(".", "A", 1)});
    // Three questions from the first round and one after CopyKey; the steps on a ready object
    // added none.
    EXPECT_EQ(responder.Calls().size(), 4u);
    RegCloseKey(source);
    RegCloseKey(destination);
}

} // namespace
