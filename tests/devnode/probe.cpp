// Makes the calls the tools make, one command per run, and prints what each
// step gave ("ok" or the errno name), for the device-node double's tests.
//
//   probe open <entry point> <path>          open, open64, __open_2, __open64_2,
//                                            creat, creat64, fopen, fopen64;
//                                            writes the entry point's name
//   probe openat <entry point> <dir> <name>  openat, openat64, __openat_2,
//                                            __openat64_2; same
//   probe screen                             /dev/fb0: both screen requests, a write
//   probe map <path> <offset>                open, map 4096 bytes, store 0x5A, unmap
//   probe files <dir>                        create, two writes, fsync, fdatasync,
//                                            read, rename, mkstemp
//   probe tmp <name>                         /tmp/<name> by open, openat, mkstemp,
//                                            rename, fopen, creat and unlinkat
//   probe sleeps                             one call of each sleep function
//
// Entry points are looked up by name and called only when the preloaded
// double provides them, so a missing one can never reach a real device.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fb.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int STATUS_USAGE = 2;
constexpr int STATUS_NOT_INTERPOSED = 3;
constexpr int STATUS_REAL_DEVICE = 4;

const char *error_name(int error)
{
    switch (error) {
    case EACCES: return "EACCES";
    case ENOENT: return "ENOENT";
    case ENODEV: return "ENODEV";
    case EIO: return "EIO";
    case ENOMEM: return "ENOMEM";
    case EINVAL: return "EINVAL";
    case EBUSY: return "EBUSY";
    case ENOSPC: return "ENOSPC";
    case EISDIR: return "EISDIR";
    case EXDEV: return "EXDEV";
    case EROFS: return "EROFS";
    case ENOTTY: return "ENOTTY";
    default: return "other";
    }
}

// Prints "<step> ok" or "<step> <errno name>"; true when the step worked.
bool report(const char *step, bool worked)
{
    std::printf("%s %s\n", step, worked ? "ok" : error_name(errno));
    return worked;
}

void *interposed(const char *name)
{
    void *symbol = dlsym(RTLD_DEFAULT, name);
    Dl_info info{};
    if (symbol == nullptr || dladdr(symbol, &info) == 0 || info.dli_fname == nullptr ||
        std::strstr(info.dli_fname, "libdevnode") == nullptr) {
        std::printf("not interposed: %s\n", name);
        std::exit(STATUS_NOT_INTERPOSED);
    }
    return symbol;
}

// Stops before touching what was opened unless it is a stand-in file, so a
// fault in the double can never let the probe write to a real device.
void require_stand_in(int fd)
{
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        std::printf("reached a real device\n");
        std::exit(STATUS_REAL_DEVICE);
    }
}

template <typename F>
F entry(const char *name)
{
    return reinterpret_cast<F>(interposed(name));
}

// Writes the entry point's name into what it opened.
int finish_fd(const std::string &name, int fd)
{
    if (!report("open", fd >= 0))
        return 0;
    require_stand_in(fd);
    bool wrote = write(fd, name.data(), name.size()) == static_cast<ssize_t>(name.size());
    report("write", wrote);
    return close(fd) == 0 ? 0 : 1;
}

int open_command(const std::string &name, const char *path)
{
    if (name == "fopen" || name == "fopen64") {
        FILE *f = entry<FILE *(*)(const char *, const char *)>(name.c_str())(path, "r+");
        if (!report("open", f != nullptr))
            return 0;
        require_stand_in(fileno(f));
        report("write", std::fputs(name.c_str(), f) >= 0);
        return std::fclose(f) == 0 ? 0 : 1;
    }
    if (name == "open" || name == "open64")
        return finish_fd(name, entry<int (*)(const char *, int, ...)>(name.c_str())(path, O_RDWR));
    if (name == "__open_2" || name == "__open64_2")
        return finish_fd(name, entry<int (*)(const char *, int)>(name.c_str())(path, O_RDWR));
    if (name == "creat" || name == "creat64")
        return finish_fd(name, entry<int (*)(const char *, mode_t)>(name.c_str())(path, 0644));
    return STATUS_USAGE;
}

int openat_command(const std::string &name, const char *dir, const char *path)
{
    int dirfd = open(dir, O_RDONLY | O_DIRECTORY);
    if (!report("open-dir", dirfd >= 0))
        return 1;
    int status = STATUS_USAGE;
    if (name == "openat" || name == "openat64")
        status = finish_fd(name, entry<int (*)(int, const char *, int, ...)>(name.c_str())(dirfd, path, O_RDWR));
    else if (name == "__openat_2" || name == "__openat64_2")
        status = finish_fd(name, entry<int (*)(int, const char *, int)>(name.c_str())(dirfd, path, O_RDWR));
    return close(dirfd) == 0 ? status : 1;
}

int screen_command()
{
    int fd = open("/dev/fb0", O_RDWR);
    if (!report("open", fd >= 0))
        return 0;
    require_stand_in(fd);
    fb_fix_screeninfo fix{};
    if (ioctl(fd, FBIOGET_FSCREENINFO, &fix) == 0)
        std::printf("fix %u %u\n", fix.line_length, fix.smem_len);
    else
        report("fix", false);
    fb_var_screeninfo var{};
    if (ioctl(fd, FBIOGET_VSCREENINFO, &var) == 0)
        std::printf("var %u %u %u %u %u\n", var.xres, var.yres, var.bits_per_pixel, var.xres_virtual,
                    var.yres_virtual);
    else
        report("var", false);
    const char pixels[4] = {1, 2, 3, 4};
    report("fb-write", write(fd, pixels, sizeof pixels) == static_cast<ssize_t>(sizeof pixels));
    return close(fd) == 0 ? 0 : 1;
}

int map_command(const char *path, const char *offset_text)
{
    off_t offset = static_cast<off_t>(std::strtoull(offset_text, nullptr, 0));
    int fd = open(path, O_RDWR | O_SYNC);
    if (!report("open", fd >= 0))
        return 0;
    require_stand_in(fd);
    void *page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
    if (report("mmap", page != MAP_FAILED)) {
        *static_cast<volatile unsigned char *>(page) = 0x5A;
        report("munmap", munmap(page, 4096) == 0);
    }
    return close(fd) == 0 ? 0 : 1;
}

int files_command(const std::string &dir)
{
    std::string a = dir + "/a", b = dir + "/b";
    int fd = open(a.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (!report("create", fd >= 0))
        return 0;
    report("write", write(fd, "one", 3) == 3);
    report("write", write(fd, "two", 3) == 3);
    report("fsync", fsync(fd) == 0);
    report("fdatasync", fdatasync(fd) == 0);
    if (close(fd) != 0)
        return 1;
    fd = open(a.c_str(), O_RDONLY);
    if (!report("open", fd >= 0))
        return 0;
    char text[8];
    report("read", read(fd, text, sizeof text) >= 0);
    if (close(fd) != 0)
        return 1;
    report("rename", rename(a.c_str(), b.c_str()) == 0);
    std::string pattern = dir + "/tmpXXXXXX";
    fd = mkstemp(pattern.data());
    if (report("mkstemp", fd >= 0) && close(fd) != 0)
        return 1;
    return 0;
}

std::string read_all(int fd)
{
    char text[64];
    ssize_t n = read(fd, text, sizeof text);
    return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
}

int tmp_command(const std::string &name)
{
    const std::string path = "/tmp/" + name;
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (!report("create", fd >= 0))
        return 0;
    report("write", write(fd, "first", 5) == 5);
    if (close(fd) != 0)
        return 1;
    int dir = open("/tmp", O_RDONLY | O_DIRECTORY);
    fd = openat(dir, name.c_str(), O_RDONLY);
    if (report("openat", fd >= 0)) {
        std::printf("read %s\n", read_all(fd).c_str());
        close(fd);
    }
    std::string temporary = path + ".XXXXXX";
    fd = mkstemp(temporary.data());
    if (report("mkstemp", fd >= 0)) {
        report("write", write(fd, "second", 6) == 6);
        close(fd);
    }
    bool made = temporary.size() == path.size() + 7 && temporary.rfind(path + ".", 0) == 0 &&
                temporary.substr(path.size() + 1) != "XXXXXX";
    std::printf("template %s\n", made ? "filled in" : temporary.c_str());
    report("rename", rename(temporary.c_str(), path.c_str()) == 0);
    if (FILE *f = fopen(path.c_str(), "r"); report("fopen", f != nullptr)) {
        std::printf("read %s\n", read_all(fileno(f)).c_str());
        std::fclose(f);
    }
    const std::string doomed = name + ".doomed";
    fd = creat(("/tmp/" + doomed).c_str(), 0644);
    if (report("creat", fd >= 0))
        close(fd);
    report("unlinkat", unlinkat(dir, doomed.c_str(), 0) == 0);
    close(dir);
    return 0;
}

int sleeps_command()
{
    std::printf("before\n");
    sleep(2);
    usleep(1500);
    timespec quarter{0, 250000000};
    nanosleep(&quarter, nullptr);
    timespec three{3, 0};
    clock_nanosleep(CLOCK_MONOTONIC, 0, &three, nullptr);
    timespec past{1, 0};
    clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &past, nullptr);
    std::printf("done\n");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    interposed("open"); // never run without the double in front of the devices
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "open" && argc == 4)
        return open_command(argv[2], argv[3]);
    if (command == "openat" && argc == 5)
        return openat_command(argv[2], argv[3], argv[4]);
    if (command == "screen" && argc == 2)
        return screen_command();
    if (command == "map" && argc == 4)
        return map_command(argv[2], argv[3]);
    if (command == "files" && argc == 3)
        return files_command(argv[2]);
    if (command == "tmp" && argc == 3)
        return tmp_command(argv[2]);
    if (command == "sleeps" && argc == 2)
        return sleeps_command();
    std::fprintf(stderr, "probe: bad command line\n");
    return STATUS_USAGE;
}
