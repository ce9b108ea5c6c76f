// The evaluator object as the kernel binds it: the version rule, the calls that need no program, and turns taken
// with compiles of the same library.
#include "compiler/library/qzcomp.h"
#include "support/qzcide/qzcide.h"
#include "tests/evaluator/no_program.h"
#include "tests/evaluator/stopped_program.h"

#include <gmock/gmock.h>

#include <filesystem>

namespace qz::test {
namespace {

std::string evaluate(IDbEval32* evaluator, DbEval32ClntOps* services, const char* text)
{
    char result[256] = {};
    int32_t editable = 0;
    uint32_t location = 0, size = 0;
    evaluator->setServices(services);
    evaluator->enterContext();
    int32_t status =
        evaluator->evaluate(text, result, sizeof result, &editable, 1, 0, 0, 255, nullptr, &location, &size);
    return status == 0 ? std::string(result) : std::to_string(status) + ": " + result;
}

TEST(Object, TheServicesMustBeOfMajorVersionFive)
{
    for (uint32_t version : {0x50000u, 0x50001u, 0x50002u, 0x5FFFFu}) {
        NoProgram services(version);
        IDbEval32* evaluator = DbEval32InitProc(&services, 0);
        ASSERT_NE(evaluator, nullptr) << std::hex << version;
        EXPECT_EQ(evaluator->version(), 0x50002u);
        EXPECT_EQ(evaluator->spareB(), 0);
        evaluator->destroy();
    }
    for (uint32_t version : {0x40002u, 0x60000u, 0u}) {
        NoProgram services(version);
        EXPECT_EQ(DbEval32InitProc(&services, 0), nullptr) << std::hex << version;
    }
}

// The library keeps one services pointer, which the kernel sets before each operation: an evaluator that is not
// announced again reads through the services announced last, and through none once they are withdrawn.
TEST(Object, EveryObjectReadsThroughTheServicesAnnouncedLast)
{
    StoppedProgram program;
    ASSERT_TRUE(program.start("int value = 42;\nint main(void)\n{\n    return value - 42;\n}\n", 4)) << program.failure;
    ASSERT_EQ(program.eval("value"), "42");
    NoProgram other(dbeval_interface_version);
    IDbEval32* second = DbEval32InitProc(&other, 1);
    ASSERT_NE(second, nullptr);
    program.evaluator->enterContext();
    char result[64] = {};
    int32_t editable = 0;
    uint32_t location = 0, size = 0;
    auto unannounced = [&] {
        program.evaluator->enterContext();
        program.evaluator->evaluate("value", result, sizeof result, &editable, 1, 0, 0, 255, nullptr, &location, &size);
        return std::string(result);
    };
    EXPECT_EQ(unannounced(), "????"); // the other object's services have no program
    second->destroy();
    EXPECT_EQ(unannounced(), "????"); // and after it, none until the kernel announces its own again
    EXPECT_EQ(program.eval("value"), "42");
}

TEST(Object, ConstantsNeedNoProgram)
{
    NoProgram services(0x50002);
    IDbEval32* evaluator = DbEval32InitProc(&services, 1);
    ASSERT_NE(evaluator, nullptr);
    EXPECT_EQ(evaluate(evaluator, &services, "1.0/3,f3"), "0.333");
    EXPECT_EQ(evaluate(evaluator, &services, "(7 * 6) % 5 + (1 << 4)"), "18");
    EXPECT_EQ(evaluate(evaluator, &services, "'A' + 1,c"), "'B'");
    EXPECT_EQ(evaluate(evaluator, &services, "nosuch"), "1: E2451 Undefined symbol 'nosuch'");
    // A message does not silence the next one, and nothing of the failed request is left over.
    EXPECT_EQ(evaluate(evaluator, &services, "1 +"), "1: E2188 Expression syntax");
    EXPECT_EQ(evaluate(evaluator, &services, "2 + 2"), "4");
    evaluator->destroy();
}

TEST(Object, AbsurdNestingEndsInAMessage)
{
    NoProgram services(0x50002);
    IDbEval32* evaluator = DbEval32InitProc(&services, 1);
    ASSERT_NE(evaluator, nullptr);
    const std::string deep = std::string(2000000, '(') + "1" + std::string(2000000, ')');
    EXPECT_EQ(evaluate(evaluator, &services, deep.c_str()), "-1: F1008 Out of memory");
    EXPECT_EQ(evaluate(evaluator, &services, "((1))"), "1");
    evaluator->destroy();
}

TEST(Object, EndingALevelThatNeverBeganDoesNothing)
{
    NoProgram services(0x50002);
    IDbEval32* first = DbEval32InitProc(&services, 0);
    IDbEval32* second = DbEval32InitProc(&services, 0);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    second->setServices(&services);
    second->enterContext();
    second->endEvaluation(); // never began: must not close the first object's level
    EXPECT_EQ(evaluate(first, &services, "3"), "3");
    EXPECT_EQ(evaluate(second, &services, "4"), "4");
    second->destroy();
    EXPECT_EQ(evaluate(first, &services, "5"), "5");
    first->setServices(&services);
    first->enterContext();
    first->endEvaluation();
    first->destroy();
}

// A compile that the host runs, with the IDE's call-backs: evaluations may come from inside it.
class Compiles : public testing::Test, public Workspace, public ide::HostClient {
protected:
    Compiles()
    {
        std::filesystem::current_path(path());
        ide::set_host_client(this);
    }

    ~Compiles() override
    {
        ide::set_host_client(nullptr);
        std::filesystem::current_path(original_directory_);
    }

    void progress() override
    {
        if (on_progress)
            on_progress();
    }

    std::function<void()> on_progress;

private:
    void compiler_message(const Message&) override {}
    void completion_ready(const void*) override {}
    void posted_text(const char*) override {}
    void dependency(const char*, uint32_t) override {}
    void browser_ready() override {}

    std::filesystem::path original_directory_ = std::filesystem::current_path();
};

constexpr std::string_view unit_source = R"(struct S { int a; double b; };
static struct S table[4] = { { 1, 1.5 }, { 2, 2.5 } };
int sum(int n)
{
    int i, total = 0;
    for (i = 0; i < n; ++i)
        total += table[i % 4].a * i;
    return total;
}
)";

TEST_F(Compiles, ACompileAndAnEvaluationLeaveEachOtherAlone)
{
    NoProgram services(0x50002);
    IDbEval32* evaluator = DbEval32InitProc(&services, 0);
    ASSERT_NE(evaluator, nullptr);
    write("u.c", unit_source);
    ASSERT_EQ(COMPILE("u.c"), 0);
    const std::string object = read("u.obj");

    EXPECT_EQ(evaluate(evaluator, &services, "sizeof(int) * 10 + 1.0/4,f4"), "40.25");
    std::vector<std::string> inside;
    on_progress = [&] { inside.push_back(evaluate(evaluator, &services, "(7 << 2) + 1.0/3,f3")); };
    EXPECT_EQ(COMPILE("u.c"), 0);
    on_progress = nullptr;
    EXPECT_FALSE(inside.empty());
    for (const std::string& text : inside)
        EXPECT_EQ(text, "28.3");
    EXPECT_EQ(read("u.obj"), object);
    EXPECT_EQ(evaluate(evaluator, &services, "sizeof(int) * 10 + 1.0/4,f4"), "40.25");
    evaluator->setServices(&services);
    evaluator->enterContext();
    evaluator->endEvaluation();
    evaluator->destroy();
}

} // namespace
} // namespace qz::test
