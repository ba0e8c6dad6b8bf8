/*
 * Starts programs as child processes with pipes on their standard descriptors, either to
 * completion (run) or in the background (child), and provides temporary directories and small file
 * helpers. Both paths build a command_line, whose environment comes from child_environment, then
 * call start, which forks, rewires descriptors in the order the options imply and execs, through
 * the emulator when there is one. The parent then closes the child's ends so that end of file
 * arrives when the program exits, and wait_status maps the exit to the status that run and
 * child::wait report.
 */
#include "run_program.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_emulator.h"

extern char **environ;

namespace test_support {
namespace {

[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Empty on the host; in a cross build, the command that runs a target program.
const std::vector<std::string> &emulator()
{
    // Built once from TEST_EMULATOR_ARGS; when it is not empty, its first element is what execve
    // runs.
    static const std::vector<std::string> command{TEST_EMULATOR_ARGS};
    return command;
}

std::vector<std::string> child_environment(const run_options &options)
{
    std::map<std::string, std::string> vars;
    for (char **e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq != std::string::npos)
            vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // Removal comes before the additions, so a name in both unset_env and env ends up with env's
    // value.
    for (const auto &name : options.unset_env)
        vars.erase(name);
    for (const auto &[name, value] : options.env)
        vars[name] = value;
    // Under user-mode emulation a preload library is for the emulated program,
    // not for the emulator (qemu-user hands it on through QEMU_SET_ENV).
    if (!emulator().empty()) {
        if (auto preload = vars.find("LD_PRELOAD"); preload != vars.end()) {
            // E.g. LD_PRELOAD=/x.so with QEMU_SET_ENV=A=1 becomes
            // QEMU_SET_ENV=A=1,LD_PRELOAD=/x.so, with no LD_PRELOAD of its own.
            std::string &set_env = vars["QEMU_SET_ENV"];
            set_env += (set_env.empty() ? "" : ",") + ("LD_PRELOAD=" + preload->second);
            vars.erase(preload);
        }
    }
    std::vector<std::string> list;
    for (const auto &[name, value] : vars)
        list.push_back(name + "=" + value);
    return list;
}

// argv and envp as execve wants them, and the strings they point into.
struct command_line {
    std::vector<std::string> strings;
    std::vector<std::string> env_strings;
    // Both pointer lists point into the strings above and end in a null pointer, so the object
    // must stay where it is while they are in use.
    std::vector<char *> argv;
    std::vector<char *> envp;

    command_line(const std::string &program, const std::vector<std::string> &args, const run_options &options)
        : strings(emulator()), env_strings(child_environment(options))
    {
        // The emulator command, if any, comes first, then the program and its arguments.
        strings.push_back(program);
        strings.insert(strings.end(), args.begin(), args.end());
        for (auto &s : strings)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        for (auto &s : env_strings)
            envp.push_back(s.data());
        envp.push_back(nullptr);
    }
};

// Starts the program with `in`, `out` and `err` as its standard descriptors.
pid_t start(const command_line &command, const run_options &options, int in, int out, int err)
{
    pid_t pid = fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0) {
        // A failed setup step exits with 126 and a failed execve with 127, which keeps them apart
        // from most of the program's own statuses.
        if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(126);
        // The append files replace the pipes only after those are in place, and they are opened
        // before chdir, so relative paths resolve from the test's working directory.
        if (!options.append_output_to.empty()) {
            const int log = open(options.append_output_to.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (log < 0 || dup2(log, 1) < 0)
                _exit(126);
        }
        if (!options.append_error_to.empty()) {
            const int log = open(options.append_error_to.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (log < 0 || dup2(log, 2) < 0)
                _exit(126);
        }
        // This follows the append files, so standard error goes to standard output's file, as 2>&1
        // after >> does in a shell.
        if (options.error_to_output && dup2(1, 2) < 0)
            _exit(126);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
            _exit(126);
        // Closing comes after every dup2, so the program really starts without these descriptors;
        // only 0, 1 and 2 are accepted.
        for (int fd : options.closed_fds) {
            if (fd < 0 || fd > 2 || close(fd) != 0)
                _exit(126);
        }
        if (options.file_size_limit >= 0) {
            const rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                               static_cast<rlim_t>(options.file_size_limit)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(126);
        }
        // Start as from a shell: only the three standard descriptors, whatever
        // the test runner left open.
        for (int fd = 3; fd < 1024; ++fd)
            close(fd);
        execve(command.strings.front().c_str(), command.argv.data(), command.envp.data());
        _exit(127);
    }
    return pid;
}

int wait_status(pid_t pid)
{
    int wstatus = 0;
    // Retried on EINTR; a death by signal reads as 128 plus its number, as a shell reports it.
    while (waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR)
            fail("waitpid");
    }
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

// Everything left on `fd`, then closes it.
std::string drain(int &fd)
{
    std::string text;
    char buffer[65536];
    // Reads block until the writer closes; the fd is set to -1 through the reference, and one that
    // is already -1 gives an empty result.
    while (fd >= 0) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            close(fd);
            fd = -1;
        }
    }
    return text;
}

} // namespace

run_result run(const std::string &program, const std::vector<std::string> &args,
               const run_options &options)
{
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        fail("pipe2");
    const command_line command(program, args, options);
    const pid_t pid = start(command, options, in[0], out[1], err[1]);
    // The parent's copies of the child's ends must be closed, or reading out and err would never
    // see end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);

    // Feed standard input and drain both outputs without blocking on either.
    signal(SIGPIPE, SIG_IGN);
    run_result result;
    std::size_t written = 0;
    int in_fd = in[1];
    // With no input, standard input is closed at once, so the program reads end of file rather
    // than waiting.
    if (options.input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    int out_fd = out[0], err_fd = err[0];
    // The loop runs until both outputs end and input is fully written or refused; poll ignores
    // entries with a negative descriptor, so finished ones drop out.
    while (out_fd >= 0 || err_fd >= 0 || in_fd >= 0) {
        pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {in_fd, POLLOUT, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            fail("poll");
        }
        char buffer[65536];
        for (int i = 0; i < 2; ++i) {
            int &fd = i == 0 ? out_fd : err_fd;
            if (fd < 0 || fds[i].revents == 0)
                continue;
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fd);
                fd = -1;
            }
        }
        if (in_fd >= 0 && fds[2].revents != 0) {
            ssize_t n = write(in_fd, options.input.data() + written, options.input.size() - written);
            if (n > 0)
                written += static_cast<std::size_t>(n);
            // With SIGPIPE ignored, a program that exits without reading makes write fail with
            // EPIPE, which stops the feeding instead of killing the test.
            if ((n < 0 && errno != EINTR) || written == options.input.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
    }

    result.status = wait_status(pid);
    return result;
}

child::child(const std::string &program, const std::vector<std::string> &args, const run_options &options)
{
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        fail("pipe2");
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in < 0)
        fail("open /dev/null");
    // The pipe is shrunk to one page and filled until EAGAIN, then made blocking again, because
    // the flag sits on the open file description that the child's standard output will share.
    if (options.stalled_output) {
        // One page, full: the program's first write blocks.
        if (fcntl(out[1], F_SETPIPE_SZ, 4096) < 0 || fcntl(out[1], F_SETFL, O_NONBLOCK) != 0)
            fail("F_SETPIPE_SZ");
        const std::string page(4096, '.');
        while (write(out[1], page.data(), page.size()) > 0) {
        }
        if (errno != EAGAIN || fcntl(out[1], F_SETFL, 0) != 0)
            fail("fill the pipe");
    }
    const command_line command(program, args, options);
    _pid = start(command, options, in, out[1], err[1]);
    close(in);
    close(out[1]);
    close(err[1]);
    _out = out[0];
    _err = err[0];
}

child::~child()
{
    // Only a child that neither wait nor ended_within has reaped is killed and then reaped, so no
    // zombie is left.
    if (_pid > 0 && _status < 0) {
        ::kill(_pid, SIGKILL);
        (void)wait_status(_pid);
    }
    if (_out >= 0)
        close(_out);
    if (_err >= 0)
        close(_err);
}

std::string child::read_until(const std::string &text)
{
    char buffer[4096];
    for (;;) {
        // The line that holds `text` must be complete.
        std::size_t found = _pending.find(text);
        // A match counts only once a newline follows it; the search restarts from the front of
        // _pending after each read. E.g. with _pending holding a line "ready" followed by "x",
        // text "ready" returns that line with its newline and leaves "x".
        std::size_t end = found == std::string::npos ? found : _pending.find('\n', found);
        if (end != std::string::npos) {
            std::string upto = _pending.substr(0, end + 1);
            _pending.erase(0, end + 1);
            return upto;
        }
        if (_out < 0)
            throw std::runtime_error("output already closed while waiting for \"" + text + "\"");
        ssize_t n = read(_out, buffer, sizeof buffer);
        if (n > 0)
            _pending.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0)
            throw std::runtime_error("output ended before a line with \"" + text + "\": " + _pending);
        else if (errno != EINTR)
            fail("read");
    }
}

void child::close_output()
{
    if (_out >= 0)
        close(_out);
    _out = -1;
}

void child::kill(int signal)
{
    // Once waited for, the program's number is no longer its own (and -1
    // would signal every process there is).
    if (_pid <= 0 || _status >= 0)
        return;
    if (::kill(_pid, signal) != 0)
        fail("kill");
}

void child::wait_until_blocked() const
{
    const std::string stat_path = "/proc/" + std::to_string(_pid) + "/stat";
    // Polls about once a millisecond for up to 10000 tries; state S is an interruptible sleep, and
    // rfind copes with a parenthesis inside the name.
    for (int tries = 0; tries < 10000; ++tries) {
        std::ifstream stat(stat_path);
        std::string line;
        std::getline(stat, line);
        // "pid (name) S ...": the state follows the name's closing parenthesis.
        const std::size_t close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S')
            return;
        usleep(1000);
    }
    throw std::runtime_error("the program never blocked");
}

run_result child::wait()
{
    run_result result;
    // Output already buffered by read_until comes first; standard error is read only once standard
    // output has ended.
    result.out = _pending + drain(_out);
    _pending.clear();
    result.err = drain(_err);
    // A status that ended_within already took is kept, since a second waitpid would fail; _pid -1
    // then makes kill and the destructor do nothing.
    result.status = _status >= 0 ? _status : wait_status(_pid);
    _pid = -1;
    return result;
}

bool child::ended_within(int ms)
{
    // Up to ms + 1 non-blocking checks about a millisecond apart; waitpid returns 0 while the
    // program is still running.
    for (int waited = 0; _status < 0 && waited <= ms; ++waited) {
        int wstatus = 0;
        const pid_t done = waitpid(_pid, &wstatus, WNOHANG);
        if (done < 0 && errno != EINTR)
            fail("waitpid");
        if (done == _pid)
            _status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        else
            usleep(1000);
    }
    return _status >= 0;
}

temp_dir::temp_dir()
{
    // mkdtemp replaces the trailing six X characters in place, so it needs this writable,
    // null-terminated copy.
    std::string base = std::filesystem::temp_directory_path().string() + "/epdtest.XXXXXX";
    std::vector<char> name(base.begin(), base.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr)
        fail("mkdtemp");
    _path = name.data();
}

temp_dir::~temp_dir()
{
    std::error_code ignored;
    std::filesystem::remove_all(_path, ignored);
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string read_file_prefix(const std::string &path, std::size_t count)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path);
    std::string bytes(count, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    // gcount gives the bytes actually read, so a shorter file yields fewer than `count`.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    // A final newline adds no empty line, an empty text gives no lines, and a blank line inside
    // gives an empty string.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string &path)
{
    // True for any existing entry, directories included.
    return access(path.c_str(), F_OK) == 0;
}

} // namespace test_support
