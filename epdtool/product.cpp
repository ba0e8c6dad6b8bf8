/*
 * Reads the controller's product code register and matches it against a two-entry table of
 * products, giving the matching entry or ending the tool.
 */
#include "product.h"

#include <cstdio>

#include "epd_chip.h"
#include "fatal.h"

namespace {

constexpr product PRODUCTS[] = {
    {PRODUCT_TARN2, "Tarn2", 0x30000},
    {PRODUCT_MIREL, "Mirel", 0x70000},
};

} // namespace

const product &detect_product()
{
    const std::uint16_t code = chip.rd_reg(reg::PRODUCT_CODE);
    for (const product &p : PRODUCTS) {
        if (p.code == code) {
            std::printf("... product detected: %s\n", p.name);
            return p;
        }
    }
    // The code is printed in hex. failure_exit ends the tool, so no return follows it.
    std::printf("[%s] !!! ERROR: invalid EPC product code (0x%02x) : ABORTING\n", program_name, code);
    failure_exit();
}
