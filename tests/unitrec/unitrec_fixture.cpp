/*
 * Runs the built unitrec under the device-node double and inspects the fixture's scratch
 * directory. run_unitrec points the double's /tmp at that directory through DEVNODE_TMP, so
 * record_path, record_status and other_files look at the file the tool believes it wrote to /tmp.
 * record_image gives the bytes a run should leave there.
 */
#include "unitrec_fixture.h"

#include "devnode_run.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <unistd.h>
#include <vector>

test_support::run_result unitrec_fixture::run_unitrec(const std::string &input, const std::string &fail,
                                                      long long file_size_limit) const
{
    test_support::run_options options;
    options.input = input;
    options.file_size_limit = file_size_limit;
    // The double takes the tool's /tmp output path to the same name in this directory.
    options.env["DEVNODE_TMP"] = _dir.path();
    // An empty string leaves DEVNODE_FAIL unset, so no failure is injected.
    if (!fail.empty())
        options.env["DEVNODE_FAIL"] = fail;
    return test_support::run_with_devnode(UNITREC_PATH, {}, options);
}

std::optional<struct stat> unitrec_fixture::record_status() const
{
    struct stat st {};
    // lstat, not stat, so a symbolic link left at the path is reported as a link rather than as
    // its target.
    if (lstat(record_path().c_str(), &st) != 0)
        return std::nullopt;
    return st;
}

std::string unitrec_fixture::other_files() const
{
    std::vector<std::string> names;
    DIR *dir = opendir(_dir.path().c_str());
    if (dir == nullptr)
        return "cannot list " + _dir.path();
    while (const dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        // Any other name, such as a temporary file left by the tool, shows up in the list; an
        // empty list means none.
        if (name != "." && name != ".." && name != RECORD_NAME)
            names.push_back(name);
    }
    closedir(dir);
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
        // Example: the SKU goes to slot 3 at 1028 + 300 + 36 = 1364, and the serial number to slot
        // 2 at 1264, each padded with NULs to 64 bytes.
        image.replace(1028 + slot * 100 + 36, 64, text + std::string(64 - text.size(), '\0'));
    };
    if (sku)
        put(3, *sku);
    if (serial_number)
        put(2, *serial_number);
    return image;
}
