// Environment variables unset for the length of a test and given back their
// earlier values (or unset again) at its end, so that the model's variables
// of the shell running the suite change nothing.
#pragma once

#include <cstdlib>
#include <map>
#include <span>
#include <string>

class cleared_environment {
public:
    explicit cleared_environment(std::span<const char *const> names) : _names(names)
    {
        for (const char *name : _names) {
            if (const char *value = std::getenv(name))
                _saved[name] = value;
            unsetenv(name);
        }
    }
    ~cleared_environment()
    {
        for (const char *name : _names) {
            auto it = _saved.find(name);
            if (it != _saved.end())
                setenv(name, it->second.c_str(), 1);
            else
                unsetenv(name);
        }
    }
    cleared_environment(const cleared_environment &) = delete;
    cleared_environment &operator=(const cleared_environment &) = delete;

private:
    std::span<const char *const> _names;
    std::map<std::string, std::string> _saved;
};
