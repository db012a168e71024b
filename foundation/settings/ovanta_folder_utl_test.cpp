/*
 * Checks the forwarding class against real folders built under the current test root. One test
 * measures sizes, emptiness, containment and disk space through the interface; the other copies a
 * tree with a filter and a progress callback, then copies again into the filled target.
 */
#include "foundation/settings/ovanta_folder_utl.h"

#include "platform/win32/text.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using Vorlane::Testing::CurrentRoot;
using Vorlane::Testing::ReadFile;
using Vorlane::Testing::WriteFile;

std::wstring Wide(const fs::path& path) { return Win32::WideFromUtf8(path.string()); }

// Excludes a path by writing 0 to include and otherwise leaves the value it was given. The length
// test comes first because size() - 4 would wrap around for a shorter text and make compare throw.
void SkipXml(const wchar_t* path, int, DWORD_PTR, int* include)
{
    std::wstring text(path);
    if (text.size() >= 4 && text.compare(text.size() - 4, 4, L".xml") == 0)
        *include = 0;
}

void CountProgress(ULONGLONG done, ULONGLONG total, DWORD_PTR context, int*)
{
    // The context carries the address of the caller's pair, so that pair must outlive the copy.
    // Each call overwrites it, which leaves the last report in place.
    auto* last = reinterpret_cast<std::pair<ULONGLONG, ULONGLONG>*>(context);
    *last = {done, total};
}

TEST(OvantaFolderUtl, ForwardsSizesAndContainment)
{
    fs::path source = CurrentRoot() / "source";
    WriteFile(source / "a.bin", std::string(100, 'a'));
    WriteFile(source / "sub" / "b.bin", std::string(30, 'b'));
    WriteFile(source / "sub" / "c.xml", std::string(7, 'c'));
    fs::create_directories(CurrentRoot() / "empty");
    std::unique_ptr<IOvantaFolderUtl> utl = std::make_unique<COvantaFolderUtl>();

    EXPECT_EQ(utl->GetFolderSize(Wide(source).c_str(), false), 100u);
    // 100 bytes at the top plus 30 and 7 in "sub" make 137; the filter then drops the 7 of c.xml,
    // leaving 130.
    EXPECT_EQ(utl->GetFolderSize(Wide(source).c_str(), true), 137u);
    EXPECT_EQ(utl->GetFolderSizeFiltered(Wide(source).c_str(), true, SkipXml, 0), 130u);
    EXPECT_TRUE(utl->IsFolderEmpty(Wide(CurrentRoot() / "empty").c_str()));
    EXPECT_FALSE(utl->IsFolderEmpty(Wide(source).c_str()));
    EXPECT_TRUE(utl->PathContains(Wide(source / "sub").c_str(), Wide(source).c_str()));
    // "sourcery" begins with the letters of "source" but is a sibling, so a plain prefix
    // comparison would fail here.
    EXPECT_FALSE(utl->PathContains(Wide(CurrentRoot() / "sourcery").c_str(), Wide(source).c_str()));
    EXPECT_GT(utl->GetDiskSpace(Wide(source).c_str(), false, true), 0u);
    EXPECT_GT(utl->GetDiskSpace(Wide(source).c_str(), true, false), 0u);
}

TEST(OvantaFolderUtl, CopiesIntoAnEmptyTargetOnly)
{
    fs::path source = CurrentRoot() / "source";
    WriteFile(source / "a.bin", std::string(100, 'a'));
    WriteFile(source / "sub" / "b.bin", "bbb");
    WriteFile(source / "sub" / "c.xml", "<c/>");
    fs::path target = CurrentRoot() / "target";
    fs::create_directories(target);
    COvantaFolderUtl utl;
    std::pair<ULONGLONG, ULONGLONG> last{0, 0};
    EXPECT_EQ(utl.CopyFolder(Wide(source).c_str(), Wide(target).c_str(), true, CountProgress,
                             reinterpret_cast<DWORD_PTR>(&last), SkipXml),
              QVXUtl::CopyFolderDone);
    EXPECT_EQ(ReadFile(target / "a.bin"), std::string(100, 'a'));
    EXPECT_EQ(ReadFile(target / "sub" / "b.bin"), "bbb");
    EXPECT_FALSE(fs::exists(target / "sub" / "c.xml"));
    EXPECT_EQ(last.first, last.second);
    // 100 and 3 bytes are copied; the 4 bytes of the filtered c.xml are not part of the total
    // either.
    EXPECT_EQ(last.second, 103u);

    // The first copy left files in the target, so the same call is now refused.
    EXPECT_EQ(utl.CopyFolder(Wide(source).c_str(), Wide(target).c_str(), true, nullptr, 0, nullptr),
              QVXUtl::CopyFolderTargetNotEmpty);
}

} // namespace
