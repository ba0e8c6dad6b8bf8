/*
 * Runs a tool's main() inside the harness. run() points stdout, and stderr when asked, at one
 * shared /dev/null stream. An exit() during the call longjmps back into run() with its status.
 * Either way out, the streams are restored and a status is returned.
 */
#include "in_process.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

namespace {

bool in_main = false;
std::jmp_buf back_from_exit;
int exit_status = 0;

std::FILE *null_output()
{
    static std::FILE *file = std::fopen("/dev/null", "w");
    if (file == nullptr)
        std::abort();
    return file;
}

} // namespace

// Every exit of the tool comes here: inside main() it returns to run().
extern "C" [[noreturn]] void __real_exit(int status);
extern "C" [[noreturn]] void __wrap_exit(int status)
{
    if (in_main) {
        // Cleared here because the longjmp path in run() skips its own reset; a later exit() then
        // reaches the real one.
        in_main = false;
        exit_status = status;
        std::longjmp(back_from_exit, 1);
    }
    __real_exit(status);
}

namespace in_process {

bool inside()
{
    return in_main;
}

int run(int (*entry)(int, char **), std::vector<std::string> &args, bool quiet_stderr)
{
    std::vector<char *> argv;
    // argv points into the strings' own buffers, so args is taken by non-const reference and must
    // stay unchanged until entry returns.
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::FILE *const out = stdout;
    std::FILE *const err = stderr;
    stdout = null_output();
    if (quiet_stderr)
        stderr = null_output();
    int status = 0;
    if (setjmp(back_from_exit) == 0) {
        in_main = true;
        status = entry(static_cast<int>(args.size()), argv.data());
        in_main = false;
    } else {
        status = exit_status;
    }
    stdout = out;
    stderr = err;
    return status;
}

} // namespace in_process
