// epdtool: service tool for the e-paper controller, its serial flash and its
// panel power chip.  The command line is read against the table of modes in
// command_line.h; here it is reported when refused, and run when good.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bring_up.h"
#include "command_line.h"
#include "epd_chip.h"
#include "fatal.h"
#include "flash_commands.h"
#include "standard_fds.h"
#include "stop.h"

namespace {

// --help and --version are answered before anything is opened: before the
// controller below is constructed (it opens /dev/mem), so this runs ahead
// of every constructor; the C library hands it the command line.
[[gnu::constructor(101)]] void answer_help_and_version(int argc, char **argv, char **)
{
    if (argc < 2 || argv == nullptr)
        return;
    if (std::strcmp(argv[1], "--help") == 0) {
        print_help(argv[0]);
    } else if (std::strcmp(argv[1], "--version") == 0) {
        const char *slash = std::strrchr(argv[0], '/');
        std::printf("%s %s\n", slash != nullptr ? slash + 1 : argv[0], EPD_VERSION);
    } else {
        return;
    }
    std::_Exit(std::fflush(stdout) == 0 ? 0 : 1);
}

// Before the controller is constructed (it opens /dev/mem and prints): the
// standard descriptors are taken, so /dev/mem cannot become descriptor 1 or
// 2 and receive the tool's text; every line reaches a pipe or a log file as
// it is printed, so a run killed outright still leaves a log of what it
// started, and a signal is never lost.
int prepare_process()
{
    if (!open_standard_fds())
        silent_exit();
    if (std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ) != 0)
        std::abort();
    stop_install();
    return 0;
}
const int process_prepared = prepare_process();

} // namespace

// Constructed before main: opens /dev/mem, maps the controller and the GPIO
// block and prints where they went.
bs_chip chip;

namespace {

// Prints why the command line is refused and ends the run with status 1.
[[noreturn]] void refuse(const request &r)
{
    if (r.outcome == verdict::invalid_mode)
        error_report("[%s] !!! ERROR: invalid mode argument (%s)", program_name, r.mode_word);
    if (r.outcome == verdict::invalid_number)
        error_report("[%s] !!! ERROR: invalid number (%s): an address or byte count is decimal digits, or 0x and "
                     "hexadecimal digits, at most 0x7fffffff",
                     program_name, r.bad_word);
    if (r.outcome == verdict::invalid_range)
        error_report("[%s] !!! ERROR: invalid range (address=%d, byte_count=%d): both must be "
                     "non-negative and address + byte_count at most 0x%llx",
                     program_name, r.address, r.size, static_cast<long long>(FLASH_ADDRESS_SPACE));
    usage_report(r.mode->usage());
}

// One run at a time: a second one would interleave its transfers with ours
// on the one controller.
void hold_controller()
{
    if (chip.try_hold())
        return;
    if (errno == EWOULDBLOCK)
        error_report("[%s] !!! ERROR: another run holds the controller", program_name);
    error_report("[%s] !!! ERROR: cannot hold the controller: %s", program_name, std::strerror(errno));
}

} // namespace

int main(int argc, char **argv)
{
    program_name = argv[0];
    const request r = read_command_line(argc, argv);
    if (r.outcome != verdict::run)
        refuse(r);

    hold_controller();
    bring_up();
    std::puts("... done with init");
    stop_point();
    r.mode->work(r);
    return 0;
}
