// A scratch directory in which a test writes files and runs the programs that were built.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qz::test {

std::string built_file(std::string_view name);  // "bin/qzc32"
std::string source_file(std::string_view name); // "tests/cases/c/loops.c"

struct Outcome {
    int status;         // the exit code, or minus the number of the signal that ended the program
    std::string output; // standard output and standard error together
};

class Workspace {
public:
    Workspace();
    ~Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    std::string path(std::string_view name = "") const;
    void write(std::string_view name, std::string_view contents) const; // makes the directories on the way
    std::string read(std::string_view name) const;                      // empty when absent
    bool has(std::string_view name) const;

    // Runs a shell command line here, with the built programs first on PATH: run("qzc32 -q t.c && qzrun t.exe").
    Outcome run(std::string_view command) const;

private:
    std::string directory_;
};

} // namespace qz::test
