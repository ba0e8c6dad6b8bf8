// A minimal host program on the simulator, configured from the environment
// like the real tool: prints the descriptors it got, then runs a short
// session ("session"), optionally ending in a protocol breach ("violate").
#include "host_bus.h"
#include "platform.h"

#include <cstdio>
#include <string>

int main(int argc, char **argv)
{
    int first = platform::open_mem();
    int second = platform::open_mem();
    std::printf("fds %d %d\n", first, second);
    std::string action = argc > 1 ? argv[1] : "";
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
