// A minimal host program on the simulator, configured from the environment
// like the real tool: prints the descriptors it got, then runs a short
// session ("session"), optionally ending in a protocol breach ("violate"),
// or a bring-up and a flash command around which it reads the scratch
// registers: before the command and again during the work ("checked"), or
// not at all ("unchecked"), printing the virtual time around the last
// check before the work and around the command.
#include "host_bus.h"
#include "platform.h"
#include "sim.h"

#include <cinttypes>
#include <cstdio>
#include <string>

namespace {

// Runs `step` and prints the virtual time before and after it.
template <class Step>
void timed(const char *name, Step step)
{
    const std::uint64_t before = sim::now_ns();
    step();
    std::printf("%s %" PRIu64 " %" PRIu64 "\n", name, before, sim::now_ns());
}

void bring_up_then_work(sim_test::host_bus &bus, bool checked)
{
    bus.pulse_reset();
    bus.bring_up();
    if (checked)
        timed("check", [&] { (void)bus.rd(sim::reg::SCRATCH_0); });
    timed("work", [&] { (void)bus.signature(); });
    platform::sleep_seconds(1);
    if (checked) {
        (void)bus.rd(sim::reg::SCRATCH_1);
        (void)bus.rd(sim::reg::SCRATCH_0);
    }
}

} // namespace

int main(int argc, char **argv)
{
    int first = platform::open_mem();
    int second = platform::open_mem();
    std::printf("fds %d %d\n", first, second);
    std::string action = argc > 1 ? argv[1] : "";
    if (action == "checked" || action == "unchecked") {
        // The run begins with the hold, as the tool's does: its report is
        // written at exit.
        if (platform::hold_controller(first) != 0) {
            std::perror("hold");
            return 1;
        }
        sim_test::host_bus bus;
        bring_up_then_work(bus, action == "checked");
        return 0;
    }
    if (action != "session" && action != "violate")
        return 0;
    sim_test::host_bus bus;
    bus.pulse_reset();
    bus.wr(sim::reg::SPI_CONTROL, sim::SPI_FLASH_ENABLE);
    std::printf("product 0x%04x\n", bus.rd(sim::reg::PRODUCT_CODE));
    if (action == "violate")
        platform::write16(bus.port(), 0x0011);  // HDC is high: not a command
    return 0;
}
