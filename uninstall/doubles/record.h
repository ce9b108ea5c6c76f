// What a double of an outside library does when it is called: it appends one line to the file "calls" in the folder
// that the environment variable QZ_DOUBLE_DIRECTORY names, and it says so when it is loaded and unloaded.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#define QZ_DOUBLE_EXPORT extern "C" __attribute__((visibility("default")))

namespace qz::doubles {

inline std::string state_file(const char* name)
{
    const char* directory = std::getenv("QZ_DOUBLE_DIRECTORY");
    return std::string(directory ? directory : ".") + '/' + name;
}

inline void record(const char* library, const std::string& call)
{
    if (FILE* calls = std::fopen(state_file("calls").c_str(), "a")) {
        std::fprintf(calls, "%s %s\n", library, call.c_str());
        std::fclose(calls);
    }
}

} // namespace qz::doubles
