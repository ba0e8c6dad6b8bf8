// Sleeps return at once; each one is counted and logged with its length.
#include "devnode.h"

#include <ctime>
#include <unistd.h>

namespace devnode {
namespace {

// Durations are held as unsigned nanosecond counts, so only non-negative times may be converted.
constexpr std::uint64_t NS_PER_S = 1000000000;

// A time is accepted only with non-negative seconds and nanoseconds below one second, so 0 s
// 999999999 ns passes and 1 s 1000000000 ns does not.
bool valid(long long seconds, long long nanoseconds)
{
    return seconds >= 0 && nanoseconds >= 0 && nanoseconds < static_cast<long long>(NS_PER_S);
}

// Callers check valid first, so both casts see non-negative values; 2 s 5 ns gives 2000000005.
std::uint64_t span(long long seconds, long long nanoseconds)
{
    return static_cast<std::uint64_t>(seconds) * NS_PER_S + static_cast<std::uint64_t>(nanoseconds);
}

// What is left of an absolute wait on `clock` until the given time.
std::uint64_t until(clockid_t clock, long long seconds, long long nanoseconds)
{
    timespec now{};
    if (clock_gettime(clock, &now) != 0)
        return 0;
    // A deadline already past comes out negative and is recorded as 0; the probe's absolute wait
    // for 1 s after the epoch on CLOCK_REALTIME therefore records a sleep of 0, as does a failed
    // clock_gettime.
    long long left = (seconds - now.tv_sec) * static_cast<long long>(NS_PER_S) + (nanoseconds - now.tv_nsec);
    return left > 0 ? static_cast<std::uint64_t>(left) : 0;
}

// Follows clock_nanosleep's convention of returning the error number itself instead of setting
// errno; the clock is read only for TIMER_ABSTIME waits.
int clock_wait(clockid_t clock, int flags, long long seconds, long long nanoseconds)
{
    if (!valid(seconds, nanoseconds))
        return EINVAL;
    record_sleep((flags & TIMER_ABSTIME) != 0 ? until(clock, seconds, nanoseconds) : span(seconds, nanoseconds));
    return 0;
}

// Follows nanosleep's convention instead: -1 with errno set.
int relative_wait(long long seconds, long long nanoseconds)
{
    if (!valid(seconds, nanoseconds)) {
        errno = EINVAL;
        return -1;
    }
    record_sleep(span(seconds, nanoseconds));
    return 0;
}

#if __TIMESIZE == 32
// The C library's 64-bit time layout on 32-bit little-endian targets.
struct timespec64 {
    std::int64_t _sec;
    std::int32_t _nsec;
    std::int32_t _padding;
};
#endif

} // namespace
} // namespace devnode

using namespace devnode;

extern "C" {

unsigned int sleep(unsigned int seconds)
{
    // Returning 0 tells the caller no seconds were left unslept; widening to 64 bits keeps large
    // counts from overflowing the multiplication.
    record_sleep(std::uint64_t{seconds} * NS_PER_S);
    return 0;
}

int usleep(useconds_t microseconds)
{
    record_sleep(std::uint64_t{microseconds} * 1000);
    return 0;
}

int nanosleep(const struct timespec *asked, struct timespec *)
{
    if (asked == nullptr) {
        errno = EFAULT;
        return -1;
    }
    return relative_wait(asked->tv_sec, asked->tv_nsec);
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec *asked, struct timespec *)
{
    if (asked == nullptr)
        return EFAULT;
    return clock_wait(clock, flags, asked->tv_sec, asked->tv_nsec);
}

#if __TIMESIZE == 32
int __nanosleep64(const timespec64 *asked, timespec64 *)
{
    if (asked == nullptr) {
        errno = EFAULT;
        return -1;
    }
    return relative_wait(asked->_sec, asked->_nsec);
}

int __clock_nanosleep_time64(clockid_t clock, int flags, const timespec64 *asked, timespec64 *)
{
    if (asked == nullptr)
        return EFAULT;
    return clock_wait(clock, flags, asked->_sec, asked->_nsec);
}
#endif

} // extern "C"
