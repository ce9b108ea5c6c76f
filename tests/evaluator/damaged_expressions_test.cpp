// Expressions as a user types them, right and wrong: at a stop in a real program, with side effects allowed, valid
// expressions over the names in scope and the same expressions cut and damaged. Every answer is a value or an error
// with its message; none is the status of a fault inside the evaluator, and none leaves anything behind for the next.
#include "tests/evaluator/stopped_program.h"
#include "tests/harness/damage.h"

#include <gmock/gmock.h>

#include <random>
#include <regex>

namespace qz::test {
namespace {

constexpr std::string_view c_program = R"(#include <string.h>
enum Colour { red, green, blue };
typedef union Value { void *gc; double n; int b; } Value;
typedef struct Inner { Value v; int tag; struct Inner *next; } Inner;
struct Record {
    int counts[4];
    char name[8];
    Inner inner;
    unsigned flag : 3;
    signed small : 5;
    enum Colour colour;
    double ratio;
    float part;
    short grid[2][3];
    const char *text;
};
struct Record record = { { 1, 2, 3, 4 }, "abc", { { 0 }, 7, 0 }, 5, -3, blue, 0.25, 1.5f, { { 1, 2, 3 }, { 4, 5, 6 } },
                         "text" };
struct Record *records[2] = { &record, 0 };
int nasize = 128;
unsigned int wide = 4000000000u;
signed char tiny = -5;
long big = 2147483647;
double real = 1.0 / 3;
int *nowhere = (int *)16;
int (*operation)(int, int);
int canary = 1234;
int add(int a, int b) { return a + b; }
double half(double x) { return x / 2; }
int crash(int *p) { return *p; }
void nothing(void) {}
int length(const char *s) { return (int)strlen(s); }
int work(struct Record *r, int k)
{
    int local = k * 3;
    char buffer[16];
    strcpy(buffer, r->name);
    local += r->counts[k] + buffer[0];
    return local;
}
int main(void)
{
    operation = add;
    return work(&record, 2) + add(1, 2) + (int)half(4.0) + length("ab") > 1000;
}
)";

constexpr int stop_line = 38;

constexpr std::string_view cxx_program = R"(namespace shapes {
struct Point { int x, y; };
int made = 3;
}
struct Counter {
    static int hits;
    int own;
    int values[3];
    shapes::Point corner;
    virtual int area() { return own * 2; }
    int bump(int by) { hits += by; return hits + own; }
    int &ref() { return own; }
};
struct Square : Counter {
    int side;
    int area() { return side * side; }
};
template <class T> struct Box { T item; T get() { return item; } };
int Counter::hits = 5;
Square square;
Counter plain;
Counter *pointer = &square;
Box<int> box = { 9 };
Box<double> box2 = { 2.5 };
int &alias = square.side;
int total(Counter &c, int k)
{
    int local = c.own + k;
    return local + c.area();
}
int main()
{
    square.own = 2; square.side = 4; plain.own = 1;
    return total(square, 3) + box.get() + (int)box2.get() + plain.bump(1) + shapes::made > 1000;
}
)";

constexpr int cxx_stop_line = 29;

const std::vector<std::string> cxx_valid = {
    "square",
    "square,r",
    "plain",
    "*pointer",
    "pointer->area()",
    "pointer->Counter::area()",
    "square.area()",
    "c",
    "c.own",
    "c.values",
    "c.values[1]",
    "c.corner",
    "c.corner.x",
    "c.area()",
    "c.bump(2)",
    "c.ref()",
    "c.ref() = 7",
    "k",
    "local",
    "Counter::hits",
    "c.hits",
    "square.hits",
    "box",
    "box.get()",
    "box2.get()",
    "box.item",
    "alias",
    "alias = 4",
    "shapes::made",
    "shapes::Point",
    "sizeof(shapes::Point)",
    "(Counter *)pointer",
    "static_cast<Square *>(pointer)->side",
    "dynamic_cast<Square *>(pointer)",
    "reinterpret_cast<int *>(pointer)",
    "this",
    "*this",
    "&Counter::own",
    "&Counter::area",
    "pointer->*(&Counter::own)",
    "total",
    "total(square, 1)",
    "new int",
    "delete pointer",
    "throw 1",
    "typeid(square)",
    "operator+",
    "Counter::Counter",
    "~Counter",
    "square.Square::area",
    "true && false",
    "L\"wide\"",
    "L'w'",
    "nosuchname",
    "nosuchfunction(1)",
    ":: nasize",
    "::made",
    "shapes::nosuch",
    "Counter::nosuch",
    "square.nosuch",
    "sizeo(short)",
    "Box<int>::get",
    "Box<char>",
};

// What an answer must look like: a value, or a numbered message.
const std::regex message_form("[EFW][0-9]{4} .*");

// Valid expressions over what the stop sees, one of each kind of thing the evaluator does.
const std::vector<std::string> valid = {
    "nasize",
    "nasize++",
    "--nasize",
    "nasize += 2",
    "nasize = 128",
    "wide",
    "tiny",
    "big",
    "real",
    "-real * 3",
    "record",
    "record,r",
    "record.counts",
    "r->counts[k]",
    "r->counts",
    "&r->counts[1]",
    "*r",
    "r->inner",
    "r->inner.v",
    "r->inner.next",
    "r->name",
    "r->name[1]",
    "r->flag",
    "r->small",
    "r->flag = 2",
    "r->colour",
    "(enum Colour)1",
    "r->ratio * 2",
    "r->part",
    "r->grid",
    "r->grid[1][2]",
    "r->text",
    "*r->text",
    "records",
    "records[0]->counts[3]",
    "records[1]",
    "*records[1]",
    "nowhere",
    "*nowhere",
    "local",
    "k",
    "buffer",
    "buffer[0]",
    "&buffer",
    "sizeof(record)",
    "sizeof record.counts",
    "sizeof(struct Record *)",
    "add(2, 3)",
    "add(k, local) * 2",
    "operation(4, 5)",
    "half(real)",
    "crash(0)",
    "crash(&nasize)",
    "nothing()",
    "length(\"hello\")",
    "length(buffer)",
    "strlen(buffer)",
    "(char)65",
    "'a' + 1",
    "\"string\"",
    "\"a\" \"b\"",
    "1 ? 2 : 3",
    "k > 1 && add(1, 1)",
    "k || crash(0)",
    "(k, local)",
    "nasize / 0",
    "nasize % 0",
    "1.0 / 0",
    "nasize << 40",
    "(unsigned char)300",
    "(short)-1",
    "~0u",
    "!record.counts[0]",
    "0x7FFFFFFF + 1",
    "canary,x",
    "canary,d",
    "canary,c",
    "r->name,s",
    "r->counts,m",
    "r->counts,2",
    "record.counts[0],4",
    "real,f3",
    "$locals",
    "$locals,r",
    "fs:[0]",
    "fs:0x18",
    "_EAX",
    "_ESP",
    "__scope(,,,,,work,)(local)",
    "__scope(,,,,,add,)(a)",
    "#t#nasize",
    "work",
    "&work",
    "*work",
    "main",
    "add",
    "&record.inner.tag",
    "*&record",
    "(struct Inner *)r",
    "((struct Record *)0)->counts",
    "r == records[0]",
    "r - records[0]",
    "r + 1",
    "nosuchname",
    "nosuchfunction(1)",
    ":: nasize",
    "sizeo(short)",
};

// The pieces that edits put in: names of the program, operators, keywords and the evaluator's own words.
const std::vector<std::string> words = {
    "nasize", "record", "r",   "k",        "local",  "buffer", "counts",   "inner", "next",     "->",  ".",  "*",
    "&",      "(",      ")",   "[",        "]",      ",",      "?",        ":",     "::",       "++",  "--", "=",
    "+=",     "<<",     "/",   "sizeof",   "struct", "Record", "int",      "char",  "unsigned", "0",   "1",  "-1",
    "0x",     "1e308",  "\"",  "'",        "add(",   "crash(", "__scope(", "#",     "$locals",  "fs:", ",r", ",x",
    ",m",     "this",   "new", "operator", "L\"",    "\\",     "{",        "}",     ";",        "..."};

std::string repeated(const std::string& text, const std::string& separator, size_t times)
{
    std::string joined = text;
    for (size_t i = 1; i < times; ++i)
        joined += separator + text;
    return joined;
}

// Random expressions built from valid ones, for combinations that no list names.
class Combiner {
public:
    Combiner(const std::vector<std::string>& atoms, uint32_t seed) : atoms_(atoms), random_(seed) {}

    std::string expression(int depth)
    {
        if (depth <= 0)
            return atoms_[pick(atoms_.size())];
        static constexpr const char* operators[] = {" + ", " - ", " * ", " == ", " < ", " && ", " || ", " & ", ", "};
        switch (pick(5)) {
        case 0:
            return "(" + expression(depth - 1) + operators[pick(std::size(operators))] + expression(depth - 1) + ")";
        case 1:
            return "(" + expression(depth - 1) + " ? " + expression(depth - 1) + " : " + expression(depth - 1) + ")";
        case 2: return std::string(pick(2) ? "-" : "!") + "(" + expression(depth - 1) + ")";
        case 3: return "sizeof(" + expression(depth - 1) + ")";
        default: return "*&(" + expression(depth - 1) + ")";
        }
    }

private:
    size_t pick(size_t n) { return random_() % n; }

    const std::vector<std::string>& atoms_;
    std::mt19937 random_;
};

struct Tally {
    int answers = 0;
    int values = 0;
    std::vector<std::string> faults; // each answer that breaks the rules, with its expression
};

// Evaluates and judges each answer; every few answers a variable that no expression names must still read right,
// which finds what one request leaves behind for the next. Every fourth text is inspected as well, and one in four
// is stored into a variable.
class Judge {
public:
    Judge(StoppedProgram& program, std::string canary, std::string canary_value, std::string stored)
        : program_(program), canary_(std::move(canary)), canary_value_(std::move(canary_value)),
          stored_(std::move(stored))
    {
    }

    bool judge(const std::string& text)
    {
        char result[1024] = {};
        int32_t editable = 0;
        uint32_t location = 0, size = 0;
        const int32_t status = program_.call().evaluate(text.c_str(), result, sizeof result, &editable, 1, 0, 0, 255,
                                                        nullptr, &location, &size);
        ++tally.answers;
        const std::string answer = result;
        const bool is_message = std::regex_match(answer, message_form);
        const bool is_value = status == 0 && !is_message;
        tally.values += is_value;
        // A value too long for the buffer abandons the request with what fitted.
        const bool cut = status == 1 && answer.size() == sizeof result - 1;
        const bool sound =
            is_value || (status == 1 && (is_message || cut)) || (status == -1 && answer.starts_with("F"));
        if (!sound)
            tally.faults.push_back(std::to_string(status) + ": " + answer + "  <-  " + text);
        if (tally.answers % 16 == 0 && program_.eval(canary_) != canary_value_)
            tally.faults.push_back("the next answer was not its own after  " + text);
        if (tally.answers % 4 == 0)
            inspect(text);
        if (tally.answers % 4 == 1)
            store(text);
        return is_value;
    }

    // The same text as a new value for a variable that the evaluation before it named.
    void store(const std::string& text)
    {
        if (program_.eval(stored_).empty())
            return;
        char result[256] = {};
        const int32_t status = program_.call().modify(text.c_str(), result, sizeof result);
        if (status != 0 && !(status == 1 && (result[0] == 0 || std::regex_match(result, message_form))))
            tally.faults.push_back("modify " + std::to_string(status) + ": " + result + "  <-  " + text);
    }

    // The inspector parses the same text its own way, and then lists what it found.
    void inspect(const std::string& text)
    {
        IDbEval32& call = program_.call();
        if (!block_)
            call.newInspector(&block_);
        const int32_t status = call.inspect(text.c_str(), block_, 0, 0, 255, 0);
        const std::string error = status == 1 ? program_.call().lastErrorText() : "";
        if (status != 0 && status != 2 && !(status == 1 && !error.empty()))
            tally.faults.push_back("inspect " + std::to_string(status) + ": " + error + "  <-  " + text);
        if (status != 0)
            return;
        const uint32_t members = std::min(program_.call().memberCount(block_), 8u);
        for (uint32_t i = 0; i < members; ++i) {
            const char *name = nullptr, *type = nullptr, *value = nullptr;
            uint32_t address = 0, flags = 0;
            const int32_t item = program_.call().getMember(block_, int32_t(i), &name, &type, &value, &address, &flags);
            if (item != 0 && item != 1 && item != 2)
                tally.faults.push_back("member " + std::to_string(i) + " " + std::to_string(item) + "  <-  " + text);
        }
    }

    ~Judge()
    {
        if (block_)
            program_.call().deleteInspector(block_);
    }

    // The valid expressions, combinations of them, and each of them damaged.
    void run(const std::vector<std::string>& valid, size_t damages_each)
    {
        for (const std::string& text : valid)
            valid_values += judge(text);
        // Long and deep ones, of what a user pastes.
        const std::string name = valid.front();
        for (const std::string& text :
             {std::string(500, '(') + name + std::string(500, ')'),
              std::string(5000, '(') + name + std::string(5000, ')'), repeated(name, " + ", 1500),
              std::string(3000, '-') + name, std::string(10000, 'a'), "\"" + std::string(10000, 'x') + "\"",
              repeated("sizeof(", "", 400) + name})
            judge(text);
        Combiner combiner(valid, 20261229);
        for (int i = 0; i < 300; ++i)
            judge(combiner.expression(1 + i % 3));
        DamageOptions options;
        options.rounds = damages_each;
        options.words = words;
        for (size_t i = 0; i < valid.size(); ++i) {
            options.seed = uint32_t(i + 1);
            for_each_damage(valid[i], options, [&](const std::string& damaged, std::string_view) { judge(damaged); });
        }
    }

    Tally tally;
    size_t valid_values = 0;

private:
    StoppedProgram& program_;
    std::string canary_, canary_value_, stored_;
    void* block_ = nullptr;
};

TEST(DamagedExpressions, InACProgram)
{
    StoppedProgram program;
    ASSERT_TRUE(program.start(std::string(c_program), stop_line)) << program.failure;
    Judge judge(program, "canary", "1234", "big");
    judge.run(valid, 24);
    EXPECT_THAT(judge.tally.faults, testing::IsEmpty());
    EXPECT_GT(judge.tally.answers, 4000);
    EXPECT_GT(judge.valid_values, valid.size() * 4 / 5) << "most valid expressions have values";
    // The program is still the one that it was: its frames, and its variables at the next line.
    EXPECT_THAT(program.call_header(1), testing::HasSubstr(" work(r=:"));
    ASSERT_TRUE(program.run_to(stop_line + 1)) << program.failure;
    EXPECT_EQ(program.eval("canary"), "1234");
    // At the first instruction of a function, before its frame is built, the same expressions again.
    ASSERT_TRUE(program.run_to_address(program.call().getSymbolAddress(program.module, "add"))) << program.failure;
    EXPECT_THAT(program.call_header(2), testing::HasSubstr(" main()"));
    Judge at_entry(program, "canary", "1234", "big");
    for (const std::string& text : valid)
        at_entry.judge(text);
    EXPECT_THAT(at_entry.tally.faults, testing::IsEmpty());
}

TEST(DamagedExpressions, InACxxProgram)
{
    StoppedProgram program;
    ASSERT_TRUE(program.start(std::string(cxx_program), cxx_stop_line, "t.cpp")) << program.failure;
    Judge judge(program, "plain.values[2] + 1234", "1234", "plain.own");
    judge.run(cxx_valid, 24);
    EXPECT_THAT(judge.tally.faults, testing::IsEmpty());
    EXPECT_GT(judge.tally.answers, 2000);
    EXPECT_GT(judge.valid_values, cxx_valid.size() / 2) << "most valid expressions have values";
    EXPECT_THAT(program.call_header(1), testing::HasSubstr(" total("));
}

} // namespace
} // namespace qz::test
