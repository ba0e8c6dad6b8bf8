// `read` keeps an earlier file until the new one is whole: a dump is taken
// as a backup before the flash is changed, so a stopped or failed read must
// never leave yesterday's backup empty.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

#include "byte_diff.h"
#include "e2e_support.h"
#include "output_file.h"

namespace {

const std::string EARLIER = "yesterday's backup of the maker sector";

// The names in the directory besides the image and the files a test made.
std::vector<std::string> directory_names(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return names;
    while (const dirent *entry = readdir(d)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

struct backup_device {
    e2e::sim_device device;
    e2e::bytes image = e2e::sim_device::pattern();
    std::string backup = device.file("backup.bin");

    backup_device()
    {
        device.write_image(image);
        test_support::write_file(backup, EARLIER);
    }
    std::string range(std::size_t from, std::size_t count) const
    {
        return {image.begin() + static_cast<long>(from), image.begin() + static_cast<long>(from + count)};
    }
    // Only the image and the backup: no temporary file left behind.
    void expect_no_leftovers() const
    {
        EXPECT_EQ(directory_names(device.dir()), (std::vector<std::string>{"backup.bin", "flash.bin"}));
    }
};

struct stat_result {
    bool ok = false;
    struct stat st {};
};

stat_result stat_of(const std::string &path, bool follow = true)
{
    stat_result r;
    r.ok = (follow ? stat(path.c_str(), &r.st) : lstat(path.c_str(), &r.st)) == 0;
    return r;
}

std::string xattr_of(const std::string &path, const char *name)
{
    char value[256];
    const ssize_t n = getxattr(path.c_str(), name, value, sizeof value);
    return n < 0 ? std::string("(none)") : std::string(value, static_cast<std::size_t>(n));
}

// An access ACL that denies user 65533 everything while the group may read:
// in the kernel's binary form (version 2; tag, permissions, id per entry).
std::string denying_acl()
{
    std::string acl;
    auto put16 = [&](unsigned v) { acl += static_cast<char>(v & 0xFF); acl += static_cast<char>(v >> 8); };
    auto put32 = [&](unsigned v) { put16(v & 0xFFFF); put16(v >> 16); };
    put32(2);
    const unsigned entries[][3] = {{0x01, 6, 0xFFFFFFFF}, {0x02, 0, 65533}, {0x04, 4, 0xFFFFFFFF},
                                   {0x10, 4, 0xFFFFFFFF}, {0x20, 0, 0xFFFFFFFF}};
    for (const auto &e : entries) {
        put16(e[0]);
        put16(e[1]);
        put32(e[2]);
    }
    return acl;
}

// The file keeps what makes it the file it is: its inode and hard links,
// owner, mode, ACL and extended attributes; only its bytes are the dump's.
TEST(read_output, a_regular_file_is_written_in_place_keeping_its_identity)
{
    backup_device d;
    test_support::write_file(d.backup, std::string(100000, 'e'));  // longer than the dump
    ASSERT_EQ(link(d.backup.c_str(), d.device.file("second.bin").c_str()), 0);
    ASSERT_EQ(chmod(d.backup.c_str(), 0640), 0);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(d.backup.c_str(), 65534, 65534), 0);
    }
    const bool xattrs = setxattr(d.backup.c_str(), "user.origin", "unit 7", 6, 0) == 0;
    const std::string acl = denying_acl();
    const bool acls = setxattr(d.backup.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
    const stat_result before = stat_of(d.backup);

    const auto result = d.device.run({"read", "0x30000", "65536", "backup.bin"});
    ASSERT_EQ(result.status, 0) << result.err;
    const stat_result after = stat_of(d.backup);
    EXPECT_TRUE(test_support::same_bytes(test_support::read_file(d.backup), d.range(0x30000, 65536)));
    EXPECT_EQ(test_support::read_file(d.device.file("second.bin")), test_support::read_file(d.backup));
    EXPECT_EQ(after.st.st_ino, before.st.st_ino);
    EXPECT_EQ(after.st.st_nlink, 2u);
    EXPECT_EQ(after.st.st_mode, before.st.st_mode);
    EXPECT_EQ(after.st.st_uid, before.st.st_uid);
    EXPECT_EQ(after.st.st_gid, before.st.st_gid);
    if (xattrs) {
        EXPECT_EQ(xattr_of(d.backup, "user.origin"), "unit 7");
    }
    if (acls) {
        EXPECT_EQ(xattr_of(d.backup, "system.posix_acl_access"), acl);
    }
    if (!root || !xattrs || !acls)
        std::printf("not checked here:%s%s%s\n", root ? "" : " owner (needs root)", xattrs ? "" : " xattrs",
                    acls ? "" : " ACLs");
}

// What the path names is what is written, as the shell's > would reach it.
TEST(read_output, links_are_followed_by_the_kernel_and_stay_links)
{
    struct link_case {
        const char *name;
        const char *target;   // the link's target
        const char *written;  // the file that must hold the dump
    };
    const link_case CASES[] = {
        {"a_link_to_a_file", "backup.bin", "backup.bin"},
        {"a_dangling_link", "made.bin", "made.bin"},
        {"a_link_into_a_subdirectory", "sub/deep.bin", "sub/deep.bin"},
    };
    for (const link_case &c : CASES) {
        SCOPED_TRACE(c.name);
        backup_device d;
        ASSERT_EQ(mkdir(d.device.file("sub").c_str(), 0755), 0);
        ASSERT_EQ(symlink(c.target, d.device.file("latest.bin").c_str()), 0);
        const stat_result earlier = stat_of(d.device.file(c.written));
        const auto result = d.device.run({"read", "0", "16", "latest.bin"});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(S_ISLNK(stat_of(d.device.file("latest.bin"), false).st.st_mode));
        EXPECT_EQ(test_support::read_file(d.device.file(c.written)), d.range(0, 16));
        if (earlier.ok) {
            EXPECT_EQ(stat_of(d.device.file(c.written)).st.st_ino, earlier.st.st_ino);
        }
    }
}

// /dev/stdout and /dev/stderr (here links to /proc/self/fd/1 and 2, the
// same thing) are the run's own standard output and error: a pipe gets the
// dump between the lines, a log opened for appending keeps what it had and
// gets the dump where its next line goes.
TEST(read_output, a_standard_descriptor_named_as_a_path_gets_the_dump_where_its_next_line_goes)
{
    const struct {
        const char *name;
        const char *link;  // to the descriptor
        bool error;        // standard error rather than output
    } CASES[] = {{"standard_output", "/proc/self/fd/1", false}, {"standard_error", "/proc/self/fd/2", true}};
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.name);
        backup_device d;
        ASSERT_EQ(symlink(c.link, d.device.file("so").c_str()), 0);
        const std::string dump = d.range(0x100, 64);
        // Standard error has nothing more to say after the dump of a run that went well.
        const std::string around = c.error ? dump
                                           : "... reading the serial flash memory --- done\n" + dump +
                                                 "... ending sfm access\n";

        const auto piped = d.device.run({"read", "0x100", "64", "so"});
        ASSERT_EQ(piped.status, 0) << piped.err;
        EXPECT_TRUE((c.error ? piped.err : piped.out).ends_with(around));

        const std::string log = d.device.file("log.txt");
        test_support::write_file(log, "earlier log line\n");
        const stat_result before = stat_of(log);
        e2e::sim_options options;
        (c.error ? options.append_error_to : options.append_output_to) = log;
        const auto appended = d.device.run({"read", "0x100", "64", "so"}, options);
        ASSERT_EQ(appended.status, 0) << appended.err;
        const std::string text = test_support::read_file(log);
        if (c.error) {
            EXPECT_TRUE(test_support::same_bytes(text, "earlier log line\n" + dump));
        } else {
            EXPECT_TRUE(text.starts_with("earlier log line\n" + e2e::mapping_lines()));
            EXPECT_TRUE(text.ends_with(around));
        }
        EXPECT_EQ(stat_of(log).st.st_ino, before.st.st_ino);
        EXPECT_TRUE(S_ISLNK(stat_of(d.device.file("so"), false).st.st_mode));
    }
}

// A small filesystem of the test's own: a dump that needs more room than it
// has is refused before the earlier file changes; one that fits in the
// earlier file's room is written.
class small_filesystem {
public:
    explicit small_filesystem(const std::string &at) : _at(at)
    {
        if (mkdir(at.c_str(), 0755) == 0 && mount("tmpfs", at.c_str(), "tmpfs", 0, "size=64k") == 0)
            _mounted = true;
    }
    ~small_filesystem()
    {
        if (_mounted)
            (void)umount(_at.c_str());
    }
    bool mounted() const { return _mounted; }

private:
    std::string _at;
    bool _mounted = false;
};

TEST(read_output, a_full_filesystem_leaves_the_earlier_file_as_it_was)
{
    backup_device d;
    small_filesystem fs(d.device.file("fs"));
    if (!fs.mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << std::strerror(errno);
    const std::string larger = d.device.file("fs/larger.bin");
    const std::string smaller = d.device.file("fs/smaller.bin");
    test_support::write_file(larger, std::string(40960, 'L'));
    test_support::write_file(smaller, std::string(4096, 'S'));
    test_support::write_file(d.device.file("fs/filler.bin"), std::string(12288, 'F'));

    // 32 KiB where only about 8 KiB are free: refused, nothing changed.
    const auto refused = d.device.run({"read", "0", "32768", "fs/smaller.bin"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, std::string(EPDTOOL_SIM) +
                               ": [bs_sfm_read_file] !!! ERROR: failed to write fs/smaller.bin: No space left on "
                               "device; fs/smaller.bin was left as it was\n");
    EXPECT_EQ(test_support::read_file(smaller), std::string(4096, 'S'));

    // Nor is a new file made where the dump has no room.
    const auto none = d.device.run({"read", "0", "32768", "fs/new.bin"});
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(none.err.ends_with("] !!! ERROR: failed to write fs/new.bin: No space left on device\n")) << none.err;
    EXPECT_EQ(directory_names(d.device.file("fs")),
              (std::vector<std::string>{"filler.bin", "larger.bin", "smaller.bin"}));

    // 32 KiB into the 40 KiB file: its own blocks are enough.
    const auto fits = d.device.run({"read", "0", "32768", "fs/larger.bin"});
    EXPECT_EQ(fits.status, 0) << fits.err;
    EXPECT_EQ(test_support::read_file(larger), d.range(0, 32768));
}

// A filesystem of the test's own on a loop device, made and mounted in the
// test's directory and gone with it; skipped with a reason where the kernel,
// the tools or the rights to make one are missing.
class loop_filesystem {
public:
    loop_filesystem(const std::string &dir, const char *type, const char *size)
        : _image(dir + "/" + type + ".img"), _at(dir + "/fs")
    {
        if (geteuid() != 0) {
            _why = "needs root to mount a loop device";
            return;
        }
        const std::string mkfs = std::string("mkfs.") + type;
        const std::string quiet = " >/dev/null 2>&1";
        if (std::system(("command -v " + mkfs + quiet).c_str()) != 0) {
            _why = mkfs + " is not installed (scripts/test.sh installs it)";
            return;
        }
        if (std::system(("truncate -s " + std::string(size) + " " + _image + quiet).c_str()) != 0 ||
            std::system((mkfs + " -q " + _image + quiet).c_str()) != 0 || mkdir(_at.c_str(), 0755) != 0) {
            _why = "cannot make a " + std::string(type) + " image here";
            return;
        }
        if (std::system(("mount -t " + std::string(type) + " -o loop " + _image + " " + _at + quiet).c_str()) != 0) {
            _why = std::string("cannot mount a ") + type + " image on a loop device here";
            return;
        }
        _mounted = true;
    }
    ~loop_filesystem()
    {
        if (_mounted)
            (void)umount(_at.c_str());  // the loop device goes with it (autoclear)
    }
    loop_filesystem(const loop_filesystem &) = delete;
    loop_filesystem &operator=(const loop_filesystem &) = delete;

    // Why there is none; empty when it is mounted.
    const std::string &why_not() const { return _why; }

    // Takes every free block but `left` bytes with a file of its own, once
    // what the files written so far hold is on their blocks.
    void fill(off_t left) const
    {
        const std::string spare = _at + "/spare", filler = _at + "/filler";
        const int room = open(spare.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(room, 0);
        ASSERT_EQ(fallocate(room, 0, 0, left), 0);
        EXPECT_EQ(close(room), 0);
        const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        if (syncfs(fd) != 0)
            sync();
        off_t at = 0;
        for (off_t chunk = off_t{64} << 20; chunk >= 4096; chunk /= 2) {
            while (fallocate(fd, 0, at, chunk) == 0)
                at += chunk;
        }
        ASSERT_EQ(unlink(spare.c_str()), 0);
        if (syncfs(fd) != 0)  // the spare's blocks are free once this is done
            sync();
        EXPECT_EQ(close(fd), 0);
    }

private:
    std::string _image;
    std::string _at;
    std::string _why;
    bool _mounted = false;
};

// A filesystem nearly full where a reservation over the file's own blocks
// does not cover an overwrite: btrfs writes every change to new blocks, and
// a reflinked copy shares its blocks with the original.  With room for half
// the dump, btrfs takes the first half and then fails; the room is checked
// before the first byte changes instead, and the earlier file is left as it
// was, as on any other filesystem.
TEST(read_output, a_full_copy_on_write_filesystem_leaves_the_earlier_file_as_it_was)
{
    const struct {
        const char *type;
        const char *size;  // the smallest its mkfs makes
        bool reflinked;    // the earlier file shares its blocks with a copy
    } CASES[] = {{"btrfs", "128M", false}, {"btrfs", "128M", true}, {"xfs", "300M", true}};
    for (const auto &c : CASES) {
        SCOPED_TRACE(std::string(c.type) + (c.reflinked ? ", reflinked" : ""));
        backup_device d;
        loop_filesystem fs(d.device.dir(), c.type, c.size);
        if (!fs.why_not().empty())
            GTEST_SKIP() << fs.why_not();
        const std::string earlier(1u << 20, 'E');
        const std::string path = d.device.file("fs/earlier.bin");
        if (c.reflinked) {
            test_support::write_file(d.device.file("fs/original.bin"), earlier);
            const int from = open(d.device.file("fs/original.bin").c_str(), O_RDONLY | O_CLOEXEC);
            const int to = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_GE(from, 0);
            ASSERT_GE(to, 0);
            const bool cloned = ioctl(to, FICLONE, from) == 0;
            close(from);
            close(to);
            if (!cloned)
                GTEST_SKIP() << c.type << " here makes no reflinked copy: " << std::strerror(errno);
        } else {
            test_support::write_file(path, earlier);
        }
        fs.fill(off_t{600} << 10);

        const auto result = d.device.run({"read", "0", "1048576", "fs/earlier.bin"});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, std::string(EPDTOOL_SIM) +
                                  ": [bs_sfm_read_file] !!! ERROR: failed to write fs/earlier.bin: No space left on "
                                  "device; fs/earlier.bin was left as it was\n");
        EXPECT_TRUE(test_support::same_bytes(test_support::read_file(path), earlier));
    }
}

// The kernel's protections of sticky, world-writable directories hold for
// root's run as for root's shell: a link planted there by another user is
// not followed, a file planted there is not opened.
TEST(read_output, the_kernels_protection_of_sticky_directories_applies)
{
    const auto setting = [](const char *name) {
        return test_support::read_file(std::string("/proc/sys/fs/") + name).substr(0, 1);
    };
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the protections concern root following another user's link";
    const bool links = setting("protected_symlinks") == "1";
    const bool regular = setting("protected_regular") != "0" && !setting("protected_regular").empty();
    if (!links && !regular)
        GTEST_SKIP() << "fs.protected_symlinks and fs.protected_regular are 0 here: the kernel protects nothing";
    backup_device d;
    const std::string shared = d.device.file("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 01777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    if (links) {
        ASSERT_EQ(symlink(d.backup.c_str(), (shared + "/x").c_str()), 0);
        ASSERT_EQ(lchown((shared + "/x").c_str(), 65534, 65534), 0);
        const auto result = d.device.run({"read", "0", "16", "shared/x"});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, std::string(EPDTOOL_SIM) +
                                  ": [bs_sfm_read_file] !!! ERROR: failed to open shared/x: Permission denied\n");
        EXPECT_EQ(test_support::read_file(d.backup), EARLIER);
    }
    if (regular) {
        test_support::write_file(shared + "/y", "planted");
        ASSERT_EQ(chown((shared + "/y").c_str(), 65534, 65534), 0);
        const auto result = d.device.run({"read", "0", "16", "shared/y"});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(test_support::read_file(shared + "/y"), "planted");
    }
}

// A node of the kernel's memory devices is refused by its number, whatever
// it is called: the dump would land in the machine's memory.  Only where
// the kernel has no such device behind the node (the open fails) may a
// test go near one; then the run must still end as a failure and leave the
// node as it was.
TEST(read_output, a_memory_device_node_is_never_written_or_replaced)
{
    if (test_support::file_exists("/dev/mem"))
        GTEST_SKIP() << "/dev/mem exists here; no test goes near a memory device";
    backup_device d;
    const std::string node = d.device.file("not-mem");
    if (mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 1)) != 0)
        GTEST_SKIP() << "cannot make a device node here (needs root): " << std::strerror(errno);
    const int probe = open(node.c_str(), O_RDONLY | O_CLOEXEC);
    if (probe >= 0) {
        close(probe);
        GTEST_SKIP() << "the kernel answers for physical memory here; no test goes near it";
    }
    ASSERT_EQ(symlink("not-mem", d.device.file("dump.bin").c_str()), 0);
    for (const char *name : {"not-mem", "dump.bin"}) {
        const auto result = d.device.run({"read", "0", "16", name});
        EXPECT_EQ(result.status, 1);
        const std::string prefix = std::string(EPDTOOL_SIM) + ": [bs_sfm_read_file] !!! ERROR: ";
        EXPECT_TRUE(result.err == prefix + name + " is the memory device, not a file\n" ||
                    result.err.starts_with(prefix + "failed to open " + name + ": "))
            << result.err;
    }
    EXPECT_TRUE(S_ISCHR(stat_of(node, false).st.st_mode));  // nothing took the node's place
}

// The kernel's memory devices by their numbers, without opening any: the
// character devices 1:1 (mem), 1:2 (kmem) and 1:4 (port); not their
// neighbours of major 1 (null, zero, full, random), not the same numbers as
// block devices or in another major, and no other kind of file.
TEST(read_output, the_kernels_memory_devices_are_known_by_their_numbers)
{
    const struct {
        const char *name;
        mode_t type;
        unsigned major, minor;
        bool memory;
    } CASES[] = {
        {"mem", S_IFCHR, 1, 1, true},       {"kmem", S_IFCHR, 1, 2, true},     {"port", S_IFCHR, 1, 4, true},
        {"null", S_IFCHR, 1, 3, false},     {"zero", S_IFCHR, 1, 5, false},    {"full", S_IFCHR, 1, 7, false},
        {"random", S_IFCHR, 1, 8, false},   {"ram1, a block device", S_IFBLK, 1, 1, false},
        {"tty1", S_IFCHR, 4, 1, false},     {"a regular file", S_IFREG, 1, 1, false},
        {"a pipe", S_IFIFO, 1, 1, false},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bs_is_memory_device(c.type | 0600, makedev(c.major, c.minor)), c.memory);
    }
}

// The refusal goes by the device's number, whatever the file is called: a
// file the device-node double dresses as each device (no device is opened)
// is refused as the kernel's memory devices and left as it was, or, as
// another device, written as a stream.
TEST(read_output, an_output_that_is_a_memory_device_by_its_number_is_refused)
{
    if (sizeof(void *) != 8)
        GTEST_SKIP() << "the device-node double dresses a file as a device for 64-bit C libraries only";
    const struct {
        const char *device;  // major:minor
        bool refused;
    } CASES[] = {{"1:1", true}, {"1:2", true}, {"1:4", true}, {"1:3", false}};
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.device);
        backup_device d;
        e2e::sim_options options;
        options.devnode["DEVNODE_AS_DEVICE"] = d.backup + "=" + c.device;
        const auto result = d.device.run({"read", "0", "16", "backup.bin"}, options);
        if (c.refused) {
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.err, std::string(EPDTOOL_SIM) +
                                      ": [bs_sfm_read_file] !!! ERROR: backup.bin is the memory device, not a file\n");
            EXPECT_EQ(test_support::read_file(d.backup), EARLIER);
        } else {
            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(test_support::read_file(d.backup).substr(0, 16), d.range(0, 16));
        }
    }
}

// A stop does not wait for an output that nobody drains: standard output
// a full pipe, or standard error the same full pipe (2>&1 | a reader that
// stopped).  A pipe that is drained is no stalled one: it keeps every line
// the run prints while a sector it holds is finished.
TEST(read_output, a_stop_does_not_wait_for_a_stalled_standard_output_or_error)
{
    const struct {
        const char *name;
        bool stalled;
        bool error_to_output;
    } CASES[] = {{"standard_output", true, false}, {"standard_output_and_error", true, true}};
    for (const auto &c : CASES) {
        for (int signal : {SIGINT, SIGTERM}) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(signal);
            e2e::sim_device device;
            device.write_image(e2e::sim_device::pattern());
            e2e::sim_options options;
            options.stalled_output = c.stalled;
            options.error_to_output = c.error_to_output;
            auto run = device.start({"pwr", "on"}, options);
            run->wait_until_blocked();
            run->kill(signal);
            ASSERT_TRUE(run->ended_within(10000)) << "still waiting for its standard output";
            const auto stopped = run->wait();
            EXPECT_EQ(stopped.status, 128 + signal);
            if (!c.error_to_output) {
                EXPECT_NE(stopped.err.find("!!! ERROR: stopped by SIG"), std::string::npos) << stopped.err;
            }
        }
    }
}

TEST(read_output, a_stop_keeps_the_lines_of_a_drained_standard_output)
{
    e2e::sim_device device;
    device.write_image(e2e::sim_device::pattern());
    test_support::write_file(device.file("in.bin"), std::string(16, 'x'));
    e2e::sim_options options;
    options.faults = "signal=INT@erase:1";  // inside the sector held from its erase
    const auto result = device.run({"write", "0x10000", "16", "in.bin"}, options);
    EXPECT_EQ(result.status, 128 + SIGINT);
    EXPECT_NE(result.out.find("... programming sector (0x010000)"), std::string::npos) << result.out;
}

// A stream that nobody drains (a reader that opened the pipe and sleeps)
// is left at once when a stop comes, and the report says what it got.
TEST(read_output, a_stop_during_a_stream_write_takes_effect_at_once)
{
    e2e::sim_device device;
    device.write_image(e2e::sim_device::pattern());
    const std::string fifo = device.file("dump.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<int> reader{-1};
    std::thread opener([&] { reader = open(fifo.c_str(), O_RDONLY | O_CLOEXEC); });
    auto run = device.start({"read", "0", "1048576", "dump.fifo"});
    opener.join();
    ASSERT_GE(reader.load(), 0);
    run->wait_until_blocked();  // the pipe is full: the dump's write waits
    run->kill(SIGTERM);
    const bool ended = run->ended_within(10000);
    close(reader);
    ASSERT_TRUE(ended) << "the stop waited for the stream";
    const auto stopped = run->wait();
    EXPECT_EQ(stopped.status, 128 + SIGTERM);
    EXPECT_EQ(stopped.err, std::string(EPDTOOL_SIM) +
                               ": [bs_sfm_read_file] !!! ERROR: stopped by SIGTERM; dump.fifo got only part of the "
                               "dump\n");
}

struct stopped_case {
    const char *name;
    const char *fault;  // EPDSIM_FAULTS
    int status;
    const char *report;  // after "<program>: "; [program] stands for the program
};

TEST(read_backup, a_stopped_or_failed_read_leaves_the_earlier_file_as_it_was)
{
    const stopped_case CASES[] = {
        {"stopped_during_the_bring_up", "signal=INT@sleep:3", 128 + SIGINT,
         "[program] !!! ERROR: stopped by SIGINT; nothing was changed"},
        {"stopped_while_reading", "signal=TERM@read:1", 128 + SIGTERM,
         "[bs_sfm_read_file] !!! ERROR: stopped by SIGTERM; backup.bin was left as it was"},
        {"stopped_while_reading_by_hangup", "signal=HUP@read:1", 128 + SIGHUP,
         "[bs_sfm_read_file] !!! ERROR: stopped by SIGHUP; backup.bin was left as it was"},
        {"failing_flash", "spi-busy", 1,
         "[bs_sfm_put_byte] !!! ERROR: timed out after 1000 ms waiting for the SPI transfer of the read signature"},
    };
    for (const stopped_case &c : CASES) {
        SCOPED_TRACE(c.name);
        backup_device d;
        e2e::sim_options options;
        options.faults = c.fault;
        const auto result = d.device.run({"read", "0x30000", "65536", "backup.bin"}, options);
        std::string report = c.report;
        if (report.starts_with("[program]"))
            report.replace(1, 7, EPDTOOL_SIM);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.err, std::string(EPDTOOL_SIM) + ": " + report + "\n");
        EXPECT_EQ(test_support::read_file(d.backup), EARLIER);
        d.expect_no_leftovers();
    }
}

TEST(read_backup, a_stopped_read_into_a_new_file_leaves_no_file)
{
    e2e::sim_device device;
    device.write_image(e2e::sim_device::pattern());
    e2e::sim_options options;
    options.faults = "signal=INT@read:1";
    const auto result = device.run({"read", "0", "4096", "new.bin"}, options);
    EXPECT_EQ(result.status, 128 + SIGINT);
    EXPECT_EQ(result.err, std::string(EPDTOOL_SIM) +
                              ": [bs_sfm_read_file] !!! ERROR: stopped by SIGINT; nothing was written to new.bin\n");
    EXPECT_EQ(directory_names(device.dir()), std::vector<std::string>{"flash.bin"});
}

// A new file gets the permissions the umask leaves, as the shell's > gives.
TEST(read_output, a_new_file_is_created_with_the_permissions_the_umask_leaves)
{
    const struct {
        mode_t umask;
        mode_t mode;
    } CASES[] = {{027, 0640}, {077, 0600}};
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.umask);
        e2e::sim_device device;
        device.write_image(e2e::sim_device::pattern());
        const mode_t saved = umask(c.umask);  // the run inherits it
        const auto result = device.run({"read", "0", "16", "new.bin"});
        umask(saved);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(stat_of(device.file("new.bin")).st.st_mode & 07777, c.mode);
    }
}

// A dump into a new file that fails (no room under the file-size limit, a
// write or a sync the storage refuses) leaves the directory as it was: no
// empty or partial file that could pass for a dump, also where the new file
// was made at the end of a dangling link.  The sync failing proves that the
// dump is synced before the run calls it done.
TEST(read_backup, a_failed_write_into_a_new_file_leaves_no_file)
{
    const struct {
        const char *name;
        long long file_size_limit;
        const char *devnode_fail;
        const char *reason;
        const char *link_to;  // new.bin is a dangling link to this; null: new.bin is the new file
    } CASES[] = {
        {"file_size_limit", 4096, "", "File too large", nullptr},
        {"write_refused", -1, "write-file", "No space left on device", nullptr},
        {"sync_refused", -1, "fsync", "Input/output error", nullptr},
        {"write_refused_through_a_dangling_link", -1, "write-file", "No space left on device", "made.bin"},
        {"sync_refused_through_two_links_into_a_subdirectory", -1, "fsync", "Input/output error", "sub/hop.lnk"},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.name);
        e2e::sim_device device;
        device.write_image(e2e::sim_device::pattern());
        std::vector<std::string> names{"flash.bin"};
        if (c.link_to != nullptr) {
            ASSERT_EQ(mkdir(device.file("sub").c_str(), 0755), 0);
            ASSERT_EQ(symlink("../made.bin", device.file("sub/hop.lnk").c_str()), 0);
            ASSERT_EQ(symlink(c.link_to, device.file("new.bin").c_str()), 0);
            names = {"flash.bin", "new.bin", "sub"};
        }
        e2e::sim_options options;
        options.file_size_limit = c.file_size_limit;
        options.devnode_fail = c.devnode_fail;
        const auto result = device.run({"read", "0x30000", "65536", "new.bin"}, options);
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(result.err.ends_with(std::string("] !!! ERROR: failed to write new.bin: ") + c.reason + "\n"))
            << result.err;
        EXPECT_EQ(directory_names(device.dir()), names);
        if (c.link_to != nullptr) {
            EXPECT_TRUE(S_ISLNK(stat_of(device.file("new.bin"), false).st.st_mode));
            EXPECT_EQ(directory_names(device.file("sub")), std::vector<std::string>{"hop.lnk"});
        }
    }
}

// The removal of a file the run made reaches that file only: not another
// directory's file when a directory on the path is swapped for a link
// before the removal, nor whatever took the file's name meanwhile.
TEST(read_backup, a_failed_write_removes_only_the_file_the_run_made)
{
    const struct {
        const char *name;
        const char *swap;    // DEVNODE_SWAP; DIR stands for the test's directory
        const char *kept;    // a file that must still be there, as it was
        const char *gone;    // the file the run made, which must be gone
    } CASES[] = {
        {"directory_swapped_for_a_link_before_the_removal", "unlink:DIR/d:DIR/other", "other/dump.bin",
         "d.swapped/dump.bin"},
        {"file_swapped_for_a_link_at_the_failure", "failure:DIR/d/dump.bin:DIR/other/dump.bin", "d/dump.bin",
         nullptr},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.name);
        e2e::sim_device device;
        device.write_image(e2e::sim_device::pattern());
        ASSERT_EQ(mkdir(device.file("d").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(device.file("other").c_str(), 0755), 0);
        test_support::write_file(device.file("other/dump.bin"), EARLIER);
        std::string swap = c.swap;
        for (std::size_t at; (at = swap.find("DIR")) != std::string::npos;)
            swap.replace(at, 3, device.dir());
        e2e::sim_options options;
        options.devnode_fail = "write-file";
        options.devnode["DEVNODE_SWAP"] = swap;
        const auto result = device.run({"read", "0x30000", "65536", "d/dump.bin"}, options);
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(result.err.ends_with("] !!! ERROR: failed to write d/dump.bin: No space left on device\n"))
            << result.err;
        EXPECT_EQ(test_support::read_file(device.file("other/dump.bin")), EARLIER);
        EXPECT_TRUE(stat_of(device.file(c.kept), false).ok) << c.kept;
        if (c.gone != nullptr) {
            EXPECT_FALSE(stat_of(device.file(c.gone), false).ok) << c.gone;
        }
    }
}

// A write that fails part-way through an earlier file (the filesystem took
// part of the dump, then had no room) says what the file holds now, never
// that it was left as it was.
TEST(read_backup, a_write_that_fails_part_way_says_the_file_holds_part_of_the_dump)
{
    backup_device d;
    e2e::sim_options options;
    options.devnode_fail = "write-file@2";
    options.devnode["DEVNODE_SHORT_WRITES"] = "4096";
    const auto result = d.device.run({"read", "0x30000", "65536", "backup.bin"}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, std::string(EPDTOOL_SIM) +
                              ": [bs_sfm_read_file] !!! ERROR: failed to write backup.bin: No space left on device; "
                              "backup.bin now holds part of the dump\n");
    EXPECT_TRUE(test_support::read_file(d.backup).starts_with(d.range(0x30000, 4096)));
}

// The file-size limit is the largest file allowed: a dump of exactly that
// size is written.
TEST(read_backup, a_dump_of_exactly_the_file_size_limit_is_written)
{
    e2e::sim_device device;
    const auto image = e2e::sim_device::pattern();
    device.write_image(image);
    e2e::sim_options options;
    options.file_size_limit = 65536;
    const auto result = device.run({"read", "0x30000", "65536", "new.bin"}, options);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(test_support::same_bytes(test_support::read_file(device.file("new.bin")),
                                         std::string(image.begin() + 0x30000, image.begin() + 0x40000)));
}

// A file-size limit (ulimit -f) shows as a failed write, with flash access
// ended, not as a silent kill.
TEST(read_backup, a_file_size_limit_is_a_reported_write_error)
{
    backup_device d;
    e2e::sim_options options;
    options.trace = d.device.file("trace.txt");
    options.trace_events = "reg,flash";
    rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Written before the limit, so that only the dump meets it.
    test_support::write_file(options.trace, "");
    rlimit limited = saved;
    limited.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    options.trace.clear();  // a trace would meet the limit as well
    const auto result = d.device.run({"read", "0x30000", "65536", "backup.bin"}, options);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, std::string(EPDTOOL_SIM) +
                              ": [bs_sfm_read_file] !!! ERROR: failed to write backup.bin: File too large; "
                              "backup.bin was left as it was\n");
    EXPECT_EQ(test_support::read_file(d.backup), EARLIER);
    ASSERT_EQ(unlink(d.device.file("trace.txt").c_str()), 0);
    d.expect_no_leftovers();
}

TEST(read_backup, flash_access_is_ended_when_the_dump_cannot_be_written)
{
    if (!test_support::file_exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    e2e::sim_device device;
    device.write_image(e2e::sim_device::pattern());
    e2e::sim_options options;
    options.trace = device.file("trace.txt");
    options.trace_events = "reg,flash";
    const auto result = device.run({"read", "0", "4096", "/dev/full"}, options);
    EXPECT_EQ(result.status, 1);
    // The SPI control is written back once the read is over.
    const std::string trace = test_support::read_file(options.trace);
    const auto read = trace.find("flash 0x03 read");
    ASSERT_NE(read, std::string::npos);
    EXPECT_NE(trace.find("wr 0x0204 = ", read), std::string::npos) << trace.substr(read);
}

// A named pipe cannot be replaced: it is written directly.
TEST(read_backup, a_named_pipe_is_written_directly)
{
    e2e::sim_device device;
    const auto image = e2e::sim_device::pattern();
    device.write_image(image);
    const std::string fifo = device.file("dump.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string got;
    std::thread reader([&] { got = test_support::read_file(fifo); });
    const auto result = device.run({"read", "0x10", "100", "dump.fifo"});
    reader.join();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(got, std::string(image.begin() + 0x10, image.begin() + 0x10 + 100));
    EXPECT_EQ(directory_names(device.dir()), (std::vector<std::string>{"dump.fifo", "flash.bin"}));
}

TEST(read_backup, a_signal_while_waiting_for_the_pipe_reader_stops_the_run)
{
    e2e::sim_device device;
    device.write_image(e2e::sim_device::pattern());
    ASSERT_EQ(mkfifo(device.file("dump.fifo").c_str(), 0600), 0);
    auto run = device.start({"read", "0", "16", "dump.fifo"});
    run->read_until("... sfm esig=");
    run->wait_until_blocked();
    run->kill(SIGTERM);
    const auto stopped = run->wait();
    EXPECT_EQ(stopped.status, 128 + SIGTERM);
    EXPECT_EQ(stopped.err, std::string(EPDTOOL_SIM) +
                               ": [bs_sfm_read_file] !!! ERROR: stopped by SIGTERM; dump.fifo was left as it was\n");
}

} // namespace
