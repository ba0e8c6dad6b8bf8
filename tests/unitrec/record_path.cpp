/*
 * Saves whatever sits at the real record path, clears it for the test and restores it afterwards,
 * with helpers that run the built unitrec and inspect /tmp. SetUp uses lstat to tell nothing, a
 * file or a symbolic link apart, keeps the link target or the file's bytes and permission bits,
 * then removes the path. TearDown removes what the test left and recreates the saved thing.
 * record_image builds the bytes a run is expected to leave, for comparison.
 */
#include "record_path.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <unistd.h>
#include <vector>

namespace {

void remove_record_path()
{
    // ENOENT counts as success because nothing at the path is the state wanted; FAIL() only
    // returns from this helper, so the caller goes on.
    if (unlink(RECORD_PATH) != 0 && errno != ENOENT)
        FAIL() << "cannot remove " << RECORD_PATH << ": " << std::strerror(errno);
}

} // namespace

void record_path_test::SetUp()
{
    std::optional<struct stat> st = record_path_status();
    if (!st) {
        _saved = kind::none;
    } else if (S_ISLNK(st->st_mode)) {
        char target[4096];
        // readlink does not add a terminating NUL, so the target is taken by its length n.
        ssize_t n = readlink(RECORD_PATH, target, sizeof target);
        ASSERT_GT(n, 0) << std::strerror(errno);
        _saved = kind::link;
        _saved_bytes.assign(target, static_cast<std::size_t>(n));
    } else {
        ASSERT_TRUE(S_ISREG(st->st_mode)) << RECORD_PATH << " is neither a file nor a link";
        _saved = kind::file;
        _saved_bytes = test_support::read_file(RECORD_PATH);
        // Only the permission bits are kept, including setuid, setgid and sticky, for chmod in
        // TearDown.
        _saved_mode = st->st_mode & 07777;
    }
    // Every test therefore starts with nothing at RECORD_PATH.
    remove_record_path();
}

void record_path_test::TearDown()
{
    remove_record_path();
    if (_saved == kind::link) {
        EXPECT_EQ(symlink(_saved_bytes.c_str(), RECORD_PATH), 0) << std::strerror(errno);
    } else if (_saved == kind::file) {
        test_support::write_file(RECORD_PATH, _saved_bytes);
        // The contents are written again first, then chmod puts back the saved permission bits.
        EXPECT_EQ(chmod(RECORD_PATH, _saved_mode), 0) << std::strerror(errno);
    }
}

test_support::run_result record_path_test::run_unitrec(const std::string &input,
                                                       const std::map<std::string, std::string> &env)
{
    test_support::run_options options;
    options.input = input;
    options.env = env;
    return test_support::run(UNITREC_PATH, {}, options);
}

std::optional<struct stat> record_path_test::record_path_status()
{
    struct stat st {};
    if (lstat(RECORD_PATH, &st) != 0)
        return std::nullopt;
    return st;
}

std::string record_path_test::temporary_files()
{
    std::vector<std::string> names;
    DIR *dir = opendir("/tmp");
    if (dir == nullptr)
        return "cannot list /tmp";
    while (const dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        // rfind at position 0 is a prefix test: a name such as the record path plus a mkstemp
        // suffix matches, while the record itself is left out.
        if (name.rfind("serial_number", 0) == 0 && "/tmp/" + name != RECORD_PATH)
            names.push_back(name);
    }
    closedir(dir);
    // Sorting makes the list independent of readdir order; an empty string means no temporary
    // copy.
    std::sort(names.begin(), names.end());
    std::string list;
    for (const auto &name : names)
        list += name + "\n";
    return list;
}

std::string record_image(const std::optional<std::string> &sku, const std::optional<std::string> &serial_number)
{
    std::string image(sizeof nvramData, '\0');
    std::memcpy(image.data(), &nvramData, sizeof nvramData);
    // Value fields: slot n's value is at 1028 + n * 100 + 36, 64 bytes.
    auto put = [&image](std::size_t slot, const std::string &text) {
        // Example: slot 3 (SKU) starts at 1028 + 300 + 36 = 1364, and slot 2 (serial number) at
        // 1264; text must be at most 64 bytes and is padded with NULs.
        image.replace(1028 + slot * 100 + 36, 64, text + std::string(64 - text.size(), '\0'));
    };
    // nullopt keeps the template's value, as an empty answer does in unitrec.
    if (sku)
        put(3, *sku);
    if (serial_number)
        put(2, *serial_number);
    return image;
}
