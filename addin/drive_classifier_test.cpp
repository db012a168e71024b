/*
 * Tests drive classification against a made-up machine: a temporary folder tree shaped like sysfs
 * plus a mount table file, so the real disks do not decide the results. The fixture builds the
 * machine and points sources at it. The tests then check path answers, the drive map between
 * mounts and disks, and what remains when one of the two sources is missing.
 */
#include "addin/drive_classifier.h"

#include "platform/win32/text.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Creates the parent folders first, since opening a stream does not make them.
void Write(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A machine of block devices as sysfs shows them, and its mount table: a
// fixed SATA disk, a USB disk, a card reader that says it is removable and
// holds a file system without partitions, and network and memory mounts.
class DriveClassifierTest : public ::testing::Test {
protected:
    DriveClassifierTest()
    {
        const fs::path root = Vorlane::Testing::CurrentRoot() / "machine";
        sources.mountTable = (root / "mounts").string();
        sources.sysBlock = (root / "sys/block").string();
        Disk(root, "sda", "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0", "0", {"sda1", "sda2"});
        Disk(root, "sdb", "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host4/target4:0:0/4:0:0:0", "0", {"sdb1"});
        Disk(root, "mmcblk0", "platform/soc/mmc0/mmc0:0001", "1", {});
        // The table also covers the parser's edge cases: an escaped blank in a mount point, one
        // line ending in "\r\n", and a last line with only two fields, which must be dropped.
        Write(sources.mountTable,
              "/dev/sda2 / ext4 rw,relatime 0 0\n"
              "/dev/sda1 /boot/efi vfat rw 0 0\n"
              "tmpfs /tmp tmpfs rw,nosuid 0 0\n"
              "/dev/sdb1 /media/jane/USB\\040STICK vfat rw,nosuid 0 0\r\n"
              "/dev/mmcblk0 /mnt/card exfat rw 0 0\n"
              "filer:/export /mnt/nfs nfs4 rw,vers=4.2 0 0\n"
              "//filer/share /mnt/smb cifs rw 0 0\n"
              "jane@host:/ /home/jane/remote fuse.sshfs rw 0 0\n"
              "short line\n");
    }

    // Builds the real device folder and links to it from sys/block, as sysfs does. The link
    // matters: the bus is recognised from the resolved path, so "usb2" in place is what makes sdb
    // a USB disk.
    static void Disk(const fs::path& root, const std::string& name, const std::string& place, const std::string& removable,
                     const std::vector<std::string>& partitions)
    {
        const fs::path device = root / "sys/devices" / place / "block" / name;
        Write(device / "removable", removable + "\n");
        for (const std::string& partition : partitions)
            Write(device / partition / "partition", "1\n");
        fs::create_directories(root / "sys/block");
        fs::create_directory_symlink(device, root / "sys/block" / name);
    }

    DriveFacts::Sources sources;
};

TEST_F(DriveClassifierTest, PathsOnNetworkMountsUncTextsUsbDisksAndRemovableDevicesCount)
{
    struct Case {
        const wchar_t* path;
        BOOL network;
        BOOL networkOrRemovable;
    };
    // Both answers are checked for each path, because a network path must also count in the
    // combined one, while a removable drive must not count as network.
    const Case cases[] = {
        {L"/home/jane/lecture.pptx", FALSE, FALSE},         // the fixed disk
        {L"/boot/efi/EFI", FALSE, FALSE},
        {L"/tmp/talk.pptx", FALSE, FALSE},                  // memory, no disk drive
        {L"/media/jane/USB STICK/talk.pptx", FALSE, TRUE},  // a USB disk
        {L"/media/jane/USB STICK", FALSE, TRUE},
        {L"/media/jane/USB STICKS/talk.pptx", FALSE, FALSE}, // beside the stick, on the fixed disk
        {L"\\media\\jane\\USB STICK\\talk.pptx", FALSE, TRUE},
        {L"/mnt/card/talk.pptx", FALSE, TRUE},              // removable, not USB
        {L"/mnt/nfs/talk.pptx", TRUE, TRUE},
        {L"/mnt/smb/talk.pptx", TRUE, TRUE},
        {L"/home/jane/remote/talk.pptx", TRUE, TRUE},
        {L"\\\\filer\\share\\talk.pptx", TRUE, TRUE},
        {L"//filer/share/talk.pptx", TRUE, TRUE},
        {L"C:\\talk.pptx", FALSE, FALSE},
        {L"talk.pptx", FALSE, FALSE},
        {L"", FALSE, FALSE},
        {nullptr, FALSE, FALSE},
    };
    // Both objects serve all cases, so an answer that depended on an earlier call would show up
    // here.
    CPathIsNetworkPathAdapter network(sources);
    DriveClassifier classifier(sources);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path ? Win32::ToUtf8(c.path) : std::string("(null)"));
        EXPECT_EQ(network.IsNetworkPath(c.path), c.network);
        EXPECT_EQ(classifier.IsNetworkOrRemovable(c.path), c.networkOrRemovable);
    }
}

TEST_F(DriveClassifierTest, TheDriveMapNamesEachMountedDiskWithItsDrivesMediaAndInterface)
{
    CWMILocatorAdapter locator(sources);
    ASSERT_EQ(locator.Create(), S_OK);
    const std::shared_ptr<IWMIServiceAdapter> service = locator.ConnectServer();
    ASSERT_TRUE(service);
    const DriveMap map = CWMIDriveInfoProvider().GetDriveMap(*service);
    // Only mounts backed by a listed disk appear: tmpfs and the network shares have no block
    // device. The USB disk's flag is "0", so its media type is fixed and only the interface marks
    // it, while the card is the reverse.
    const DriveMap expected = {
        {L"/", {L"Fixed hard disk media", L"SCSI"}},
        {L"/boot/efi", {L"Fixed hard disk media", L"SCSI"}},
        {L"/mnt/card", {L"External", L"SCSI"}},
        {L"/media/jane/USB STICK", {L"Fixed hard disk media", L"USB"}},
    };
    EXPECT_EQ(map, expected);

    CWMIDataProvider data(sources);
    // The first name passes on its interface type alone, because its media type is not external.
    EXPECT_TRUE(data.IsRemovableDrive(L"/media/jane/USB STICK"));
    EXPECT_FALSE(data.IsRemovableDrive(L"/"));
    EXPECT_FALSE(data.IsRemovableDrive(L"/mnt/nowhere")) << "a name no drive holds";
}

TEST_F(DriveClassifierTest, WithoutTheMachinesFactsNothingIsRemovable)
{
    struct Case {
        const char* name;
        DriveFacts::Sources sources;
    };
    const fs::path missing = Vorlane::Testing::CurrentRoot() / "missing";
    // Each case breaks one source and keeps the other. Without the table no mount holds the path;
    // without the block devices the mount is found, but Create fails before any drive is listed.
    const Case cases[] = {
        {"no mount table", {(missing / "mounts").string(), sources.sysBlock}},
        {"no block devices", {sources.mountTable, (missing / "block").string()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(CWMIDataProvider(c.sources).IsRemovableDrive(L"/media/jane/USB STICK"));
        EXPECT_FALSE(DriveClassifier(c.sources).IsNetworkOrRemovable(L"/media/jane/USB STICK/talk.pptx"));
    }
    // A UNC text needs no machine facts, so it still counts without a mount table.
    EXPECT_TRUE(DriveClassifier({(missing / "mounts").string(), sources.sysBlock}).IsNetworkOrRemovable(L"//filer/x"));
}

} // namespace
