// Stops a program at a line and evaluates one expression again and again, for scripts/bench_evaluator.py; prints the
// value and the time of one evaluation, in seconds.
//
//     evaluator_bench SOURCE LINE EXPRESSION COUNT
#include "platform/files.h"
#include "tests/evaluator/stopped_program.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: evaluator_bench SOURCE LINE EXPRESSION COUNT\n");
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
    const long count = std::atol(argv[4]);
    std::string value = program.eval(argv[3]);
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < count; ++i)
        value = program.eval(argv[3]);
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    std::printf("%s %.9f s\n", value.c_str(), spent.count() / double(count));
    return 0;
}
