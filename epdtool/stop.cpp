#include "stop.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "fatal.h"
#include "platform.h"

namespace stop_detail {
volatile std::sig_atomic_t caught = 0;
}

namespace {

constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

stoppable_work *current_work = nullptr;

// A stop must not wait for an output that nobody drains (a full pipe whose
// reader sleeps, standard output and standard error alike, as after 2>&1):
// a standard descriptor that cannot take a line now gets /dev/null for the
// rest of the run.  The write that the signal interrupted returns, the
// pending line is lost, the stop goes on and reports on whatever standard
// error still reaches.
void unstall(int standard)
{
    pollfd out{standard, POLLOUT, 0};
    if (::poll(&out, 1, 0) != 0)
        return;
    // open, dup2 and close may be called from a signal handler; opened only
    // now, so that the descriptors of a run are numbered as always.
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0)
        return;  // then the stop waits for the output as before
    (void)::dup2(null_fd, standard);  // nothing to be done if it fails
    (void)::close(null_fd);
}

void unstall_standard_outputs()
{
    unstall(STDOUT_FILENO);
    unstall(STDERR_FILENO);
}

void record(int signal)
{
    const int saved_errno = errno;
    if (stop_detail::caught == 0)
        stop_detail::caught = signal;
    unstall_standard_outputs();
    errno = saved_errno;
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
    unstall_standard_outputs();
    stoppable_work *work = current_work;
    if (work != nullptr) {
        work->hold();  // whatever safe points the clean-up reaches stay quiet
        work->undo();
    }
    if (work == nullptr || !work->report_stop(name_of(signal)))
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
    if (signal != 0 && (current_work == nullptr || !current_work->held())) [[unlikely]]
        stop_now(signal);
}

void stoppable_work::release()
{
    --_held;
    stop_point();
}

void stop_sleep(unsigned seconds)
{
    stop_point();
    while ((seconds = platform::sleep_seconds(seconds)) > 0)
        stop_point();
    stop_point();
}

void stop_set_work(stoppable_work *work)
{
    current_work = work;
}

stoppable_work *stop_work()
{
    return current_work;
}
