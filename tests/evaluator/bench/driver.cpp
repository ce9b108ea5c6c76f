// Stops a program at a line and evaluates one expression again and again, for scripts/bench_evaluator.py; prints the
// value, the time of one evaluation in seconds, and the resident size of this process (where the evaluator lives) in
// bytes after the first tenth of the evaluations and after all of them.
//
//     evaluator_bench SOURCE LINE EXPRESSION COUNT [condition]
//
// With "condition" the expression is asked as a breakpoint's condition, and the value printed is its truth.
#include "platform/files.h"
#include "tests/evaluator/stopped_program.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace {

size_t resident_bytes()
{
    std::ifstream statm("/proc/self/statm");
    size_t total = 0, resident = 0;
    statm >> total >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5 && !(argc == 6 && std::string(argv[5]) == "condition")) {
        std::fprintf(stderr, "usage: evaluator_bench SOURCE LINE EXPRESSION COUNT [condition]\n");
        return 2;
    }
    const auto source = qz::platform::read_text_file(argv[1]);
    if (!source) {
        std::fprintf(stderr, "evaluator_bench: cannot read %s\n", argv[1]);
        return 2;
    }
    qz::test::StoppedProgram program;
    if (!program.start(*source, std::atoi(argv[2]))) {
        std::fprintf(stderr, "evaluator_bench: %s\n", program.failure.c_str());
        return 1;
    }
    const bool condition = argc == 6;
    auto ask = [&] {
        if (!condition)
            return program.eval(argv[3]);
        char message[256] = {};
        return std::to_string(program.call().evalCondition(argv[3], message, sizeof message));
    };
    const long count = std::atol(argv[4]);
    std::string value = ask();
    size_t after_tenth = resident_bytes();
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < count; ++i) {
        value = ask();
        if (i + 1 == count / 10)
            after_tenth = resident_bytes();
    }
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    std::printf("%s %.9f s %zu %zu\n", value.c_str(), spent.count() / double(count), after_tenth, resident_bytes());
    return 0;
}
