#include "run_files.h"

#include "run_stop.h"
#include "same_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sim {
namespace {

// The words of the process's command line after the program's name, kept
// before any constructor of the program runs (the C library hands them to
// this initialiser as it does to main).
int argument_count = 0;
char **arguments = nullptr;

[[gnu::constructor(101)]] void keep_command_line(int argc, char **argv, char **)
{
    argument_count = argc;
    arguments = argv;
}

struct named_path {
    const char *variable;
    const std::string config::*path;
};
constexpr named_path TRACE = {"EPDSIM_TRACE", &config::trace_path};
constexpr named_path VCD = {"EPDSIM_VCD", &config::vcd_path};
constexpr named_path REPORT = {"EPDSIM_REPORT", &config::report_path};
constexpr named_path IMAGE = {"EPDSIM_FLASH", &config::flash_path};

// The model's outputs and their pairs, each refusal as it names them.
void refuse_shared_outputs(const config &cfg)
{
    struct pair {
        named_path output;
        named_path other;
        const char *what;  // the other file, as the refusal calls it
        bool names_other;  // the refusal gives the other variable and its value too
    };
    static constexpr pair PAIRS[] = {
        {TRACE, IMAGE, "the flash image", false},
        {VCD, IMAGE, "the flash image", false},
        {VCD, TRACE, "the trace file as well", false},
        {REPORT, IMAGE, "the flash image", false},
        {REPORT, TRACE, "the trace file", true},
        {REPORT, VCD, "the value change dump", true},
    };
    for (const pair &p : PAIRS) {
        const std::string &output = cfg.*p.output.path;
        const std::string &other = cfg.*p.other.path;
        if (!same_file(output, other))
            continue;
        if (p.names_other)
            config_error("%s=%s is %s (%s=%s)", p.output.variable, output.c_str(), p.what, p.other.variable,
                         other.c_str());
        config_error("%s=%s is %s", p.output.variable, output.c_str(), p.what);
    }
}

// Whether `id` is a name not made yet in a directory of the process's own
// descriptors: /proc/self/fd/N or /dev/fd/N for an N not open yet.
bool unopened_descriptor(const file_identity &id)
{
    if (id.what != file_identity::state::future)
        return false;
    for (const char *descriptors : {"/proc/self/fd", "/proc/thread-self/fd"}) {
        struct stat st {};
        if (::stat(descriptors, &st) == 0 && st.st_dev == id.device && st.st_ino == id.inode)
            return true;
    }
    return false;
}

// The image and the outputs against the process's descriptors and its
// command line.
void refuse_run_files(const config &cfg)
{
    struct standard {
        int fd;
        const char *name;
    };
    static constexpr standard STANDARD[] = {
        {STDIN_FILENO, "standard input"}, {STDOUT_FILENO, "standard output"}, {STDERR_FILENO, "standard error"}};
    for (const named_path &p : {IMAGE, TRACE, VCD, REPORT}) {
        const std::string &path = cfg.*p.path;
        const file_identity named = named_file(path);
        if (unopened_descriptor(named))
            config_error("%s=%s names a descriptor of the run, not a file", p.variable, path.c_str());
        for (const standard &s : STANDARD) {
            // The image may be what the run reads on standard input.
            if (p.path == IMAGE.path && s.fd == STDIN_FILENO)
                continue;
            if (named == open_file(s.fd))
                config_error("%s=%s is %s", p.variable, path.c_str(), s.name);
        }
        // The image may be what the run reads (write's input), or where
        // read's output goes, which the output's own check refuses.
        if (p.path == IMAGE.path)
            continue;
        for (int i = 1; i < argument_count && arguments != nullptr; ++i) {
            if (arguments[i] != nullptr && named == named_file(arguments[i]))
                config_error("%s=%s is %s on the command line", p.variable, path.c_str(), arguments[i]);
        }
    }
}

// An output that cannot be written at all is refused now, not when the
// run has changed the flash: an existing one is opened for writing without
// a change, for a new one its directory must take it.
int unwritable(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0)
        return ::close(fd) == 0 ? 0 : errno;
    if (errno == ENXIO)
        return 0;  // a named pipe that nobody reads yet
    if (errno != ENOENT)
        return errno;
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return ::access(directory.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

void refuse_unwritable_outputs(const config &cfg)
{
    struct output {
        named_path path;
        const char *what;  // what cannot be done, as the refusal says it
    };
    static constexpr output OUTPUTS[] = {
        {TRACE, "create trace file"},
        {VCD, "create value change dump"},
        {REPORT, "write the run report"},
    };
    for (const output &o : OUTPUTS) {
        const std::string &path = cfg.*o.path.path;
        if (path.empty())
            continue;
        if (const int error = unwritable(path))
            config_error("cannot %s %s: %s", o.what, path.c_str(), std::strerror(error));
    }
}

} // namespace

void refuse_shared_files(const config &cfg)
{
    refuse_shared_outputs(cfg);
    refuse_run_files(cfg);
    refuse_unwritable_outputs(cfg);
}

} // namespace sim
