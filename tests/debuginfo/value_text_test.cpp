// The one writer of value texts: a text is cut at the last byte of its buffer and the evaluation abandoned, unless
// the writer's hook finds more room; temporary blocks live until the top-level value is written.
#include "compiler/core/base/compilation.h"
#include "compiler/core/base/state.h"
#include "compiler/ide/debuginfo/debug_names.h"
#include "compiler/ide/value_text.h"

#include <gtest/gtest.h>

#include <string>

namespace qz::test {
namespace {

using ide::value_text;

// Writes the text and says whether the writer abandoned the evaluation.
bool abandoned_writing(std::string_view text)
{
    try {
        ide::value_text_put(text);
        return false;
    } catch (const Recovery& recovery) {
        jump_in_progress = false;
        EXPECT_EQ(recovery.code, RecoveryCode::evaluation_abandoned);
        return true;
    }
}

TEST(ValueTextWriter, CutsAtTheBuffersLastByteAndAbandons)
{
    char buffer[8];
    ide::begin_value_text({}, sizeof buffer, buffer);
    EXPECT_FALSE(abandoned_writing("1234"));
    EXPECT_STREQ(buffer, "1234");
    EXPECT_FALSE(abandoned_writing("567")); // exactly fills the room that the terminating zero leaves
    value_text.structure_depth = 2;
    EXPECT_TRUE(abandoned_writing("8"));
    EXPECT_STREQ(buffer, "1234567");
    EXPECT_EQ(value_text.structure_depth, 0); // the nesting starts again with the next text

    ide::begin_value_text({}, sizeof buffer, buffer);
    EXPECT_TRUE(abandoned_writing("a longer text"));
    EXPECT_STREQ(buffer, "a longe"); // what fitted stays
    ide::begin_value_text({}, 0, nullptr);
    EXPECT_TRUE(abandoned_writing("x"));
}

TEST(ValueTextWriter, TheHookGrowsTheTextUntilItGivesNoMore)
{
    std::string text(4, '\0');
    int asked = 0;
    const auto grow = [&](ide::ValueTextWriter& w) {
        ++asked;
        if (text.size() >= 12)
            return false;
        const size_t written = size_t(w.cursor - w.start);
        text.resize(text.size() + 4);
        w.start = text.data();
        w.cursor = w.start + written;
        w.last = w.start + text.size() - 1;
        return true;
    };
    ide::begin_value_text(grow, uint32_t(text.size()), text.data());
    EXPECT_FALSE(abandoned_writing("0123456789"));
    EXPECT_STREQ(text.c_str(), "0123456789");
    EXPECT_TRUE(abandoned_writing("abc"));
    EXPECT_STREQ(text.c_str(), "0123456789a");
    EXPECT_EQ(asked, 3);
}

TEST(ValueTextWriter, TemporaryBlocksLastUntilFreed)
{
    char buffer[4];
    ide::begin_value_text({}, sizeof buffer, buffer);
    auto* first = static_cast<char*>(ide::value_text_alloc(100));
    auto* second = static_cast<char*>(ide::value_text_alloc(0));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    first[99] = 'x';
    EXPECT_EQ(value_text.allocations.size(), 2u);
    ide::free_value_text_allocs();
    EXPECT_TRUE(value_text.allocations.empty());
    ide::value_text_alloc(8);
    ide::begin_value_text({}, sizeof buffer, buffer); // a new text starts with none
    EXPECT_TRUE(value_text.allocations.empty());
}

TEST(QualifiedNames, EachMangledPartMadeReadable)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Counter::hits", "Counter::hits"}, // nothing mangled
        {"plain", "plain"},
        {"@Counter@get$qv", "Counter::get()"},
        {"Outer::@Counter@get$qv", "Outer::Counter::get()"},
        {"Outer::~@Counter", "Outer::~Counter"},
        {"@Counter::hits", "Counter::hits"},
        {"@", "@"}, // not a name that reads otherwise
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(debuginfo::display_qualified_name(name), expected) << name;
}

} // namespace
} // namespace qz::test
