/*
 * Checks that a program behaves alike with standard descriptors closed: set_files resets the
 * directory before every run, and files_in snapshots what each run left for comparison with the
 * open run's snapshot.
 */
#include "closed_outputs.h"

#include "byte_diff.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace test_support {

const std::vector<closed_outputs> CLOSED_OUTPUTS = {{"stdout", {1}}, {"stderr", {2}}, {"both", {1, 2}}};

dir_files files_in(const std::string &dir)
{
    dir_files files;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        // Only regular files are kept; anything else in the directory is neither read nor
        // compared.
        if (entry.is_regular_file())
            files[entry.path().filename().string()] = read_file(entry.path().string());
    }
    return files;
}

void set_files(const std::string &dir, const dir_files &files)
{
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        std::filesystem::remove(entry.path());
    for (const auto &[name, bytes] : files)
        write_file(dir + "/" + name, bytes);
}

namespace {

std::string names(const dir_files &files)
{
    std::string list;
    for (const auto &[name, bytes] : files)
        list += (list.empty() ? "" : " ") + name;
    return list;
}

} // namespace

run_result expect_same_with_outputs_closed(const std::string &dir, const dir_files &before,
                                           const std::function<run_result(const std::vector<int> &closed)> &run)
{
    set_files(dir, before);
    const run_result open = run({});
    const dir_files expected = files_in(dir);
    for (const closed_outputs &closed : CLOSED_OUTPUTS) {
        SCOPED_TRACE(std::string(closed.name) + " closed");
        // Resetting before each run keeps one run's output files from being seen by the next.
        set_files(dir, before);
        const run_result result = run(closed.fds);
        EXPECT_EQ(result.status, open.status) << result.err;
        const dir_files after = files_in(dir);
        EXPECT_EQ(names(after), names(expected));
        for (const auto &[name, bytes] : expected) {
            // A missing file is already reported by the name check, so only files present in both
            // are compared byte for byte.
            if (auto found = after.find(name); found != after.end()) {
                EXPECT_TRUE(same_bytes(found->second, bytes)) << name;
            }
        }
    }
    return open;
}

} // namespace test_support
