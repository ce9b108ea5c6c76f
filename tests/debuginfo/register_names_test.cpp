// The names of the registers by their numbers in the debug information, as the inspector shows them.
#include "compiler/ide/inspector/inspector_record.h"

#include <gtest/gtest.h>

#include <string>

namespace qz::test {
namespace {

TEST(RegisterNames, ByTheirDebugNumbers)
{
    const std::pair<uint32_t, const char*> cases[] = {
        {1, "AL"},   {8, "BH"},      {9, "AX"},      {17, "EAX"},  {24, "EDI"},   {30, "GS"},
        {33, "EIP"}, {128, "ST(0)"}, {130, "ST(2)"}, {0, nullptr}, {34, nullptr}, {127, nullptr},
    };
    for (const auto& [number, expected] : cases) {
        const char* name = ide::register_name(number);
        if (!expected)
            EXPECT_EQ(name, nullptr) << number;
        else
            EXPECT_EQ(name ? std::string(name) : "(none)", expected) << number;
    }
}

} // namespace
} // namespace qz::test
