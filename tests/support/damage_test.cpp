// Damaged inputs. Each tool gets every truncation of a good file, which it must refuse, and thousands of changed bytes,
// which it may refuse or take; anything but its own kind of error is a failure.
#include "support/vlink32/image.h"
#include "support/vlink32/link_error.h"
#include "support/win32/process.h"
#include "support/zasm32/assembler.h"
#include "support/zasm32/tokens.h"
#include "tests/support/guest.h"

#include <random>

namespace qz::test {
namespace {

constexpr int flip_count = 3000;

template <typename Error, typename Use>
void damage(const std::string& good, Use use)
{
    ASSERT_NO_THROW(use(good));
    for (size_t length = 0; length < good.size(); ++length)
        EXPECT_THROW(use(good.substr(0, length)), Error) << length;

    std::mt19937 dice;
    int refused = 0;
    for (int i = 0; i < flip_count; ++i) {
        std::string bad = good;
        bad[dice() % bad.size()] ^= i % 2 ? 1 << dice() % 8 : dice();
        try {
            use(bad);
        } catch (const Error&) {
            ++refused;
        }
    }
    EXPECT_GT(refused, 0);
}

class Damage : public Guest {
protected:
    // The listing, and what it refers to.
    void SetUp() override
    {
        assemble("unit", input_text("listing.asm"));
        assemble("rest", in_code_segment("public @h$qv, _imported\n@h$qv: ret\n_imported dd 0"));
        ASSERT_EQ(run("vlink32 --library m.lib rest.obj").status, 0);
    }

    void link_unit() const
    {
        vlink32::LinkRequest request;
        request.objects = {path("unit.obj")};
        request.library_directories = {path()};
        request.is_dll = true;
        vlink32::Link link;
        load_modules(link, request);
        link_map(link, build_image(link, request));
    }
};

TEST_F(Damage, AssemblerSource)
{
    std::string source = input_text("listing.asm");
    source.pop_back(); // the last line end is not needed
    damage<zasm32::SourceError>(source, [](const std::string& text) { zasm32::assemble(text, "t.asm"); });
}

TEST_F(Damage, Object)
{
    damage<vlink32::LinkError>(read("unit.obj"), [this](const std::string& bytes) {
        write("unit.obj", bytes);
        link_unit();
    });
}

TEST_F(Damage, Library)
{
    damage<vlink32::LinkError>(read("m.lib"), [this](const std::string& bytes) {
        write("m.lib", bytes);
        link_unit();
    });
}

// An image that loads also runs for a while, whatever its code has become.
TEST_F(Damage, Image)
{
    assemble("t", input_text("faults.asm"));
    ASSERT_EQ(link("t.obj", "t.exe").output, "");
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> nothing(std::fopen("/dev/null", "r+"), std::fclose);
    damage<win32::LoadError>(read("t.exe"), [&](const std::string& bytes) {
        write("t.exe", bytes);
        win32::Process process({.arguments = {path("t.exe")},
                                .system_directory = built_file("system32"),
                                .input = nothing.get(),
                                .output = nothing.get(),
                                .errors = nothing.get(),
                                .always_sliced = true});
        for (int turn = 0; turn < 20; ++turn)
            process.run();
    });
}

} // namespace
} // namespace qz::test
