// Descriptors 0, 1 and 2 open before a tool opens anything of its own.
#pragma once

// Opens /dev/null on each of standard input, output and error that is
// closed, so that a device, an image or an output file opened later can never
// receive descriptor 0, 1 or 2 and with it text meant for a terminal.
// Returns false (errno set) when one cannot be opened; the caller must then
// open nothing: it cannot even report why.
bool open_standard_fds();
