/*
 * Closes a descriptor and discards close's result.
 */
#include "fbanim.h"

#include <unistd.h>

void close_quietly(int fd)
{
    (void)close(fd);
}
