#include "stop.h"

#include <cstdlib>

#include "fatal.h"
#include "platform.h"

namespace stop_detail {
volatile std::sig_atomic_t caught = 0;
}

namespace {

constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

int held = 0;
bool stopping = false;
void (*undo_hook)() = nullptr;
void (*report_hook)(const char *) = nullptr;

void record(int signal)
{
    if (stop_detail::caught == 0)
        stop_detail::caught = signal;
}

const char *name_of(int signal)
{
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    default: return "a signal";
    }
}

[[noreturn]] void stop_now(int signal)
{
    stopping = true;  // the clean-up below reaches safe points of its own
    if (undo_hook != nullptr)
        undo_hook();
    if (report_hook != nullptr)
        report_hook(name_of(signal));
    else
        error_message("[%s] !!! ERROR: stopped by %s; nothing was changed", program_name, name_of(signal));
    stop_exit(signal);
}

} // namespace

void stop_install()
{
    struct sigaction action {};
    action.sa_handler = record;
    // No SA_RESTART: a run blocked on its input file (a pipe) must wake up.
    if (sigemptyset(&action.sa_mask) != 0)
        std::abort();
    for (int signal : STOP_SIGNALS) {
        if (sigaddset(&action.sa_mask, signal) != 0)
            std::abort();
    }
    for (int signal : STOP_SIGNALS) {
        if (sigaction(signal, &action, nullptr) != 0)
            std::abort();
    }
    if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR)
        std::abort();
    // A file-size limit shows as a failed write with its message, not as a
    // silent kill in the middle of the work.
    if (std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR)
        std::abort();
}

void stop_point()
{
    const int signal = stop_signal();
    if (signal != 0 && held == 0 && !stopping) [[unlikely]]
        stop_now(signal);
}

void stop_hold()
{
    ++held;
}

void stop_release()
{
    --held;
    stop_point();
}

void stop_sleep(unsigned seconds)
{
    stop_point();
    while ((seconds = platform::sleep_seconds(seconds)) > 0)
        stop_point();
    stop_point();
}

void stop_set_undo(void (*undo)())
{
    undo_hook = undo;
}

void stop_set_report(void (*report)(const char *signal_name))
{
    report_hook = report;
}
