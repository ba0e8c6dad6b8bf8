// Every erase and page program of a sector rewrite cut off by the model's
// power loss (and a few by SIGKILL), then the next run of a flash mode: it
// finishes the journal, so the image ends byte for byte as the same two
// runs without the cut leave it.
//
// The cut points of one rewrite are spread over a few shards, each a test
// of its own, so that ctest runs them side by side.
//
// Under an emulator every 16th cut point of each shard is taken: the cut
// points differ only in where the model stops, which the PC's suite covers
// point by point; the sample still holds both erases and pages of both
// sectors, so the device's own word size and byte order go through each
// kind of cut.
#include <gtest/gtest.h>

#include <cstdint>
#include <csignal>
#include <cstdio>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "bounded_run.h"
#include "byte_diff.h"
#include "sim.h"

namespace {

using image = std::vector<std::uint8_t>;

constexpr unsigned PAGES_PER_SECTOR = 256;
#ifdef JOURNAL_CUTS_SAMPLED
constexpr std::size_t SAMPLE_STRIDE = 16;
#else
constexpr std::size_t SAMPLE_STRIDE = 1;
#endif

// Status polls and SPI bytes answered at once: the cut points are about
// the order of the work, not its duration.
constexpr const char *BUSY = "flash=0,spi=0";

// A rewrite and where its work can be cut.
struct rewrite {
    const char *name;
    std::vector<std::string> args;
    std::uint16_t product;
    std::vector<std::uint32_t> sectors;  // erased in this order
    unsigned pages_per_sector;           // programmed after each erase
    unsigned shards;
};

const rewrite REWRITES[] = {
    // Begins half-way into sector 1 and ends half-way into sector 2.
    {"write", {"write", "0x18000", "0x10000", "in.bin"}, 0x4D, {0x10000, 0x20000}, PAGES_PER_SECTOR, 8},
    {"wipe_zel_data_Mirel", {"wipe_zel_data"}, 0x4D, {0x70000}, PAGES_PER_SECTOR, 4},
    {"wipe_zel_data_Tarn2", {"wipe_zel_data"}, 0x47, {0x30000}, PAGES_PER_SECTOR, 4},
    {"wipe_zel_sector", {"wipe_zel_sector"}, 0x4D, {0x70000}, 0, 1},
};

// The run after the cut: each flash mode in turn.
const std::vector<std::vector<std::string>> NEXT_RUNS = {
    {"read", "0x40000", "16", "out.bin"},
    {"write", "0x50010", "16", "small.bin"},
    {"wipe_zel_data"},
    {"wipe_zel_sector"},
};

// One cut: after the n-th erase or page program, or a SIGKILL there.
struct cut {
    bool erase;
    unsigned n;
    bool kill;

    std::string fault() const
    {
        const std::string what = erase ? "erase" : "program";
        if (kill)
            return "signal=KILL@" + what + ":" + std::to_string(n);
        return "power-loss-" + what + "=" + std::to_string(n);
    }
};

// Every cut of the rewrite, in the order the work reaches them, then the
// sampled kills.
std::vector<cut> cuts_of(const rewrite &r)
{
    std::vector<cut> cuts;
    for (unsigned s = 1; s <= r.sectors.size(); ++s) {
        cuts.push_back({true, s, false});
        for (unsigned p = 1; p <= r.pages_per_sector; ++p)
            cuts.push_back({false, (s - 1) * r.pages_per_sector + p, false});
    }
    cuts.push_back({true, 1, true});
    if (r.pages_per_sector > 0)
        cuts.push_back({false, r.pages_per_sector / 2 + 1, true});
    return cuts;
}

// Whether sector `index` of the rewrite was whole (programmed to its end,
// or erased when nothing is programmed) when `c` cut the work.
bool whole_at(const rewrite &r, unsigned index, const cut &c)
{
    if (c.erase)
        return r.pages_per_sector == 0 ? index + 1 <= c.n : index + 1 < c.n;
    return (index + 1) * r.pages_per_sector <= c.n;
}

struct shard {
    const rewrite *work;
    unsigned index;
    friend void PrintTo(const shard &s, std::ostream *os) { *os << s.work->name << " shard " << s.index; }
};

std::vector<shard> all_shards()
{
    std::vector<shard> shards;
    for (const rewrite &r : REWRITES)
        for (unsigned i = 0; i < r.shards; ++i)
            shards.push_back({&r, i});
    return shards;
}

class journal_cut : public ::testing::TestWithParam<shard> {
protected:
    // The image after the rewrite and next run `next`, neither cut.
    image uncut(const rewrite &r, std::size_t next)
    {
        e2e::sim_device device;
        prepare(device);
        run_ok(device, r.args, r.product);
        run_ok(device, NEXT_RUNS[next], r.product);
        return device.read_image();
    }

    void prepare(const e2e::sim_device &device) const
    {
        device.write_image(_before);
        test_support::write_file(device.file("in.bin"), _data);
        test_support::write_file(device.file("small.bin"), "sixteen bytes!!!");
    }

    static e2e::run_result run_ok(const e2e::sim_device &device, const std::vector<std::string> &args,
                                  std::uint16_t product)
    {
        e2e::sim_options options;
        options.product = product;
        options.busy = BUSY;
        e2e::run_result result = robustness::bounded_run(device, args, options);
        EXPECT_EQ(result.status, 0) << result.err;
        return result;
    }

    const image _before = e2e::sim_device::pattern();
    const std::string _data = [] {
        const image data = e2e::sim_device::pattern(0x10000, 7);
        return std::string(data.begin(), data.end());
    }();
};

TEST_P(journal_cut, the_next_run_of_any_flash_mode_finishes_the_work)
{
    const rewrite &r = *GetParam().work;
    std::map<std::size_t, image> wanted;

    const std::vector<cut> cuts = cuts_of(r);
    for (std::size_t i = GetParam().index; i < cuts.size(); i += r.shards * SAMPLE_STRIDE) {
        const cut &c = cuts[i];
        const std::size_t next = i % NEXT_RUNS.size();
        SCOPED_TRACE(c.fault() + ", then " + NEXT_RUNS[next][0]);
        e2e::sim_device device;
        prepare(device);

        e2e::sim_options options;
        options.product = r.product;
        options.busy = BUSY;
        options.faults = c.fault();
        const e2e::run_result cut_run = robustness::bounded_run(device, r.args, options);
        ASSERT_EQ(cut_run.status, c.kill ? 128 + SIGKILL : sim::POWER_LOSS_STATUS) << cut_run.err;
        const std::string journal = device.image_path() + ".journal/epdtool.journal";
        struct stat st {};
        ASSERT_EQ(::stat(journal.c_str(), &st), 0) << "no journal left by the cut";

        const e2e::run_result again = run_ok(device, NEXT_RUNS[next], r.product);
        std::string lines;
        for (unsigned s = 0; s < r.sectors.size(); ++s) {
            char line[200];
            if (whole_at(r, s, c))
                std::snprintf(line, sizeof line, "... journal: sector 0x%06x already holds its journaled contents\n",
                              r.sectors[s]);
            else
                std::snprintf(line, sizeof line, "... journal: sector 0x%06x rewritten from %s\n", r.sectors[s],
                              journal.c_str());
            lines += line;
        }
        EXPECT_NE(again.out.find(lines), std::string::npos) << again.out;
        EXPECT_NE(::stat(journal.c_str(), &st), 0) << "the journal outlived the run that finished it";
        if (wanted.count(next) == 0)
            wanted[next] = uncut(r, next);
        EXPECT_TRUE(test_support::same_bytes(device.read_image(), wanted[next]));
        if (HasFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(every_cut, journal_cut, ::testing::ValuesIn(all_shards()), [](const auto &test) {
    return std::string(test.param.work->name) + "_" + std::to_string(test.param.index);
});

} // namespace
