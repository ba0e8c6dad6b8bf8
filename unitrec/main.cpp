// unitrec: asks the operator twice for the unit's SKU and serial number and
// writes a maker data record holding them to OUTPUT_PATH.
#include "ask.h"
#include "fill_record.h"
#include "standard_fds.h"
#include "write_record.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char OUTPUT_PATH[] = "/tmp/serial_number.zelflash";

constexpr const char USAGE[] =
    "Usage: unitrec\n"
    "       unitrec --help | --version\n"
    "Asks twice for the SKU and serial number; writes /tmp/serial_number.zelflash.\n";

} // namespace

int main(int argc, char **argv)
{
    // Before the record file is opened: it must never become descriptor 1
    // and receive the prompts. Without them nothing can be reported.
    if (!open_standard_fds())
        return 1;
    // Only as the first argument; any other argument is ignored.
    if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("unitrec %s\n", EPD_VERSION);
        return 0;
    }
    // A file-size limit (ulimit -f) then fails the write with EFBIG, which is
    // reported and cleaned up like any other write error, instead of killing
    // the tool with its temporary file left behind.
    if (std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR)
        std::abort();
    std::string sku, serial_number;
    if (!ask_pair("\n\n\nenter an SKU         : ", "\n\nenter the SKU again  : ", sku) ||
        !ask_pair("\n\n\nenter a serial number        : ", "\n\nenter the serial number again: ", serial_number)) {
        std::puts("\ninput ended before the SKU and serial number were entered; no file written");
        return 1;
    }

    MakerRecord record = nvramData;
    if (const char *message = fill_record(record, sku, serial_number)) {
        std::puts(message);
        return 1;
    }

    if (int error = write_record_file(OUTPUT_PATH, record); error != 0) {
        std::printf("failed to write file 'serial_number.zel' error: %s\n", std::strerror(error));
        return 1;
    }
    return 0;
}
