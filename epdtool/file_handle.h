// A stdio stream owned by the function that opened it.
#pragma once

#include <cstdio>

class file_handle {
public:
    file_handle(const char *path, const char *mode) : _file(std::fopen(path, mode)) {}
    ~file_handle() { close_quietly(); }
    file_handle(const file_handle &) = delete;
    file_handle &operator=(const file_handle &) = delete;

    explicit operator bool() const { return _file != nullptr; }
    std::FILE *get() const { return _file; }

    // Closes the stream; gives fclose's result.
    int close()
    {
        std::FILE *file = _file;
        _file = nullptr;
        return file == nullptr ? 0 : std::fclose(file);
    }

    // For a stream only read, or one whose failure is already reported:
    // a failed close loses nothing more.
    void close_quietly() { (void)close(); }

private:
    std::FILE *_file;
};
