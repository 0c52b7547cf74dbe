// Cards found in fixture trees of the kernel's views: a mount table, sysfs device links and the
// label links, with mount points in a temp folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "model/mounted_cards.h"
#include "support/temp_folder.h"

namespace tambri {
namespace {

namespace fs = std::filesystem;

class MountedCards : public testing::Test {
protected:
    // A block device under sysfs: the disk's removable flag and where it hangs.
    void device(const std::string& number, const std::string& devicePath, bool partition, const std::string& removable) {
        const fs::path node = temp / "sys" / "devices" / devicePath;
        fs::create_directories(node);
        if (partition) {
            std::ofstream(node / "partition") << "1\n";
            std::ofstream(node.parent_path() / "removable") << removable << "\n";
        } else {
            std::ofstream(node / "removable") << removable << "\n";
        }
        fs::create_directories(temp / "sys" / "dev" / "block");
        fs::create_symlink(fs::relative(node, temp / "sys" / "dev" / "block"), temp / "sys" / "dev" / "block" / number);
    }
    // A mount point in the temp folder, with or without a DCIM folder (or a DCIM file).
    std::string point(const std::string& name, const char* dcim = "folder") {
        const fs::path path = temp / "media" / name;
        fs::create_directories(path);
        if (std::string(dcim) == "folder")
            fs::create_directories(path / "DCIM");
        else if (std::string(dcim) == "file")
            std::ofstream(path / "DCIM") << "not a folder";
        return path.string();
    }
    void label(const std::string& escaped, const std::string& node) {
        fs::create_directories(temp / "dev" / "disk" / "by-label");
        std::ofstream(temp / "dev" / node) << "";
        fs::create_symlink("../../" + node, temp / "dev" / "disk" / "by-label" / escaped);
    }
    // The mount point as the table writes it: space, tab, line feed and backslash escaped.
    static std::string escaped(const std::string& path) {
        std::string out;
        for (char c : path)
            out += c == ' ' ? "\\040" : c == '\\' ? "\\134" : std::string(1, c);
        return out;
    }
    void mount(int id, const std::string& number, const std::string& path, const std::string& type,
               const std::string& source, const std::string& root = "/") {
        table << id << " 1 " << number << " " << escaped(root) << " " << escaped(path) << " rw,nosuid shared:" << id
              << " - " << type << " " << source << " rw\n";
    }
    std::vector<MountedCard> cards() {
        fs::create_directories(temp / "proc" / "self");
        std::ofstream(temp / "proc" / "self" / "mountinfo") << table.str();
        return MountedCard::all({temp / "proc", temp / "sys", temp / "dev"});
    }

    test::TempFolder temp;
    std::ostringstream table;
};

TEST_F(MountedCards, OnlyLocalRemovableVolumesWithADcimFolder) {
    device("8:17", "pci0/usb2/2-1/host6/block/sdb/sdb1", true, "0");  // a card reader on USB
    device("179:1", "platform/mmc0/mmc0:1234/block/mmcblk0/mmcblk0p1", true, "0");  // the built-in slot
    device("8:33", "pci0/ata1/host0/block/sdc/sdc1", true, "1");  // removable by the kernel's word
    device("259:2", "pci0/nvme/nvme0/nvme0n1/nvme0n1p2", true, "0");  // the internal disk
    device("8:49", "pci0/usb3/3-1/host7/block/sdd/sdd1", true, "0");
    label("EOS\\x20R5", "sdb1");

    mount(20, "259:2", point("internal"), "ext4", "/dev/nvme0n1p2");
    mount(21, "8:17", point("EOS R5"), "exfat", "/dev/sdb1");
    mount(22, "179:1", point("SLOT"), "vfat", "/dev/mmcblk0p1");
    mount(23, "8:33", point("no card", "file"), "vfat", "/dev/sdc1");
    mount(24, "0:53", point("nas"), "nfs4", "nas:/photos");
    mount(25, "0:22", point("tmp"), "tmpfs", "tmpfs");
    mount(26, "8:49", point(".hidden/card"), "vfat", "/dev/sdd1");
    mount(27, "8:17", point("again"), "exfat", "/dev/sdb1");  // the first card mounted twice
    mount(28, "8:99", point("gone"), "vfat", "/dev/sdz1");     // no such device

    const std::vector<MountedCard> found = cards();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], (MountedCard{(temp / "media" / "EOS R5").string(), "EOS R5"}));
    EXPECT_EQ(found[1], (MountedCard{(temp / "media" / "SLOT").string(), "SLOT"}));
}

TEST_F(MountedCards, NothingToReadIsNoCard) {
    EXPECT_TRUE(MountedCard::all({temp / "proc", temp / "sys", temp / "dev"}).empty());
    EXPECT_TRUE(cards().empty());
}

// One mount at a time, each judged alone over the same sysfs tree.
TEST_F(MountedCards, EachKindOfMountIsJudgedAlone) {
    device("8:17", "pci0/usb2/2-1/host6/block/sdb/sdb1", true, "0");
    device("8:33", "pci0/ata1/host0/block/sdc/sdc1", true, "0");  // a fixed disk
    device("179:1", "platform/mmc0/mmc0:1234/block/mmcblk0/mmcblk0p1", true, "0");
    label("My\\x20Card", "sdb1");
    struct Case {
        const char* what;
        std::string number, name, type, source, root;
        const char* dcim;
        std::string card;  // the name it is listed under; "" when it is no card
    };
    const std::vector<Case> cases = {
        {"spaces in the mount point, named by its label", "8:17", "EOS R5 card", "exfat", "/dev/sdb1", "/", "folder",
         "My Card"},
        {"no label: the mount point's last component", "179:1", "NO NAME", "vfat", "/dev/mmcblk0p1", "/", "folder",
         "NO NAME"},
        {"a bind mount of a folder on a card", "8:17", "bound", "exfat", "/dev/sdb1", "/DCIM/..", "folder", ""},
        {"a network file system", "0:53", "nas", "nfs4", "nas:/photos", "/", "folder", ""},
        {"a fixed disk", "8:33", "data", "ext4", "/dev/sdc1", "/", "folder", ""},
        {"a hidden mount point", "8:17", ".snapshots/card", "exfat", "/dev/sdb1", "/", "folder", ""},
        {"no DCIM folder", "179:1", "empty", "vfat", "/dev/mmcblk0p1", "/", "none", ""},
        {"DCIM is a file", "179:1", "filed", "vfat", "/dev/mmcblk0p1", "/", "file", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        table.str("");
        mount(30, c.number, point(c.name, c.dcim), c.type, c.source, c.root);
        const std::vector<MountedCard> found = cards();
        if (c.card.empty()) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0], (MountedCard{(temp / "media" / c.name).string(), c.card}));
    }
}

TEST(MountTextTest, EscapesAreDecoded) {
    EXPECT_EQ(decodedMountText("/media/EOS\\040R5"), "/media/EOS R5");
    EXPECT_EQ(decodedMountText("a\\011b\\134c\\012"), "a\tb\\c\n");
    EXPECT_EQ(decodedMountText("NIKON\\x20Z\\x206"), "NIKON Z 6");
    EXPECT_EQ(decodedMountText("trailing\\04"), "trailing\\04");
    EXPECT_EQ(decodedMountText("\\999 and \\xZZ"), "\\999 and \\xZZ");
}

}  // namespace
}  // namespace tambri
