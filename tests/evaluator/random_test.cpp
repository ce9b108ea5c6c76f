// Random expressions over a program's globals: the evaluator must show what the compiled program computes. The
// count is 2000 unless QZ_RANDOM_EXPRESSIONS asks for another (scripts/random_expressions.py runs 100,000).
#include "tests/evaluator/stopped_program.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <random>
#include <sstream>

namespace qz::test {
namespace {

struct Global {
    const char* type;
    const char* name;
    const char* value;
};

constexpr Global globals[] = {
    {"int", "i1", "7"},
    {"int", "i2", "-123456"},
    {"unsigned int", "u1", "4000000000u"},
    {"unsigned int", "u2", "3u"},
    {"short", "s1", "-300"},
    {"unsigned short", "w1", "65000"},
    {"signed char", "c1", "-5"},
    {"unsigned char", "b1", "250"},
    {"long", "l1", "2147483647"},
    {"int", "z", "0"},
};

// Builds expressions whose value is defined in C: no division by zero, no shift by a negative or too large count.
class Generator {
public:
    explicit Generator(uint32_t seed) : random_(seed) {}

    std::string expression(int depth)
    {
        const int choice = pick(depth <= 0 ? 2 : 11);
        switch (choice) {
        case 0: return globals[pick(std::size(globals))].name;
        case 1: return std::to_string(pick(2000) - 1000);
        case 2:
            return "(" + expression(depth - 1) + " " + pick_of({"+", "-", "*", "&", "|", "^"}) + " " +
                   expression(depth - 1) + ")";
        case 3:
            return "(" + expression(depth - 1) + " " + pick_of({"==", "!=", "<", ">", "<=", ">="}) + " " +
                   expression(depth - 1) + ")";
        case 4:
            return "(" + expression(depth - 1) + " " + pick_of({"/", "%"}) + " " + std::to_string(pick(97) + 1) + ")";
        case 5: return "(" + expression(depth - 1) + " " + pick_of({"<<", ">>"}) + " " + std::to_string(pick(31)) + ")";
        case 6:
            return "(" + expression(depth - 1) + " ? " + expression(depth - 1) + " : " + expression(depth - 1) + ")";
        case 7: return "(" + expression(depth - 1) + " " + pick_of({"&&", "||"}) + " " + expression(depth - 1) + ")";
        case 8: return std::string(pick_of({"-", "~", "!"})) + "(" + expression(depth - 1) + ")";
        case 9:
            return "((" + std::string(pick_of({"short", "unsigned char", "signed char", "unsigned"})) + ")" +
                   expression(depth - 1) + ")";
        default: return "(" + expression(depth - 1) + " + " + expression(depth - 1) + ")";
        }
    }

    bool coin() { return pick(2) == 0; }

private:
    int pick(size_t n) { return static_cast<int>(random_() % n); }
    const char* pick_of(std::initializer_list<const char*> options) { return options.begin()[pick(options.size())]; }

    std::mt19937 random_;
};

TEST(Random, ExpressionsGiveWhatTheProgramComputes)
{
    const char* asked = std::getenv("QZ_RANDOM_EXPRESSIONS");
    const int total = asked ? std::atoi(asked) : 2000;
    constexpr int batch = 2500;
    Generator generator(20261228);
    int compared = 0;
    for (int first = 0; first < total; first += batch) {
        std::vector<std::string> expressions;
        std::ostringstream source;
        source << "int printf(const char *format, ...);\n";
        for (const Global& global : globals)
            source << global.type << " " << global.name << " = " << global.value << ";\n";
        source << "int main(void)\n{\n    z = 0;\n";
        for (int i = first; i < std::min(total, first + batch); ++i) {
            const bool is_signed = generator.coin();
            std::string text = std::string(is_signed ? "(int)" : "(unsigned)") + "(" + generator.expression(4) + ")";
            source << "    printf(\"" << (is_signed ? "%d" : "%u") << "\\n\", " << text << ");\n";
            expressions.push_back(std::move(text));
        }
        source << "    return 0;\n}\n";

        StoppedProgram program;
        ASSERT_TRUE(program.start(source.str(), 14)) << program.failure;
        const Outcome run = program.workspace.run("qzrun t.exe");
        ASSERT_EQ(run.status, 0) << run.output;
        std::istringstream printed(run.output);
        for (const std::string& text : expressions) {
            std::string expected;
            std::getline(printed, expected);
            ASSERT_EQ(program.eval(text), expected) << text;
            ++compared;
        }
    }
    EXPECT_EQ(compared, total);
}

} // namespace
} // namespace qz::test
