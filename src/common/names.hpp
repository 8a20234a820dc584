#pragma once

// Names from outside that go into a command, a scheduler's configuration or
// a file's name as they are: a host's, a queue's.

#include <string_view>

namespace speedgauge {

// namechars tells whether every character of name is an ASCII letter or
// digit, '.', '-' or '_', whatever the locale: nothing a shell, a
// configuration file or a path reads as its own.
inline bool namechars(std::string_view name)
{
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_'))
            return false;
    return true;
}

}  // namespace speedgauge
