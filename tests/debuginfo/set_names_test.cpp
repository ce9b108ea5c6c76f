// Names that the debug information may keep in an encoded form: the bounds of a set of the Pascal-family library in
// its class name, and a conversion function whose name stands for the type it converts to.
#include "compiler/ide/evaluator.h"

#include <gtest/gtest.h>

namespace qz::test {
namespace {

TEST(SetNames, BoundsFromTheEncodedName)
{
    using Bounds = std::optional<std::pair<int64_t, int64_t>>;
    const std::pair<std::string_view, Bounds> cases[] = {
        {"@System@%Set$tc$iuc$0$iuc$15%", Bounds{{0, 15}}},
        {"@System@%Set$t6Colour$iuc$2$iuc$200%", Bounds{{2, 200}}},
        {"%Set$tc$iuc$-3$iuc$4%", Bounds{{-3, 4}}},
        {"@System@%Set$tc$iuc$7%", std::nullopt}, // one bound alone
        {"@System@%Set$tc$iuc$$iuc$5%", std::nullopt},
        {"Set<char,0,15>", std::nullopt}, // a display name holds none
        {"", std::nullopt},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(ide::set_bounds(name), expected) << name;
}

TEST(ConversionNames, WrittenWithTheTypeTheyConvertTo)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Meter::operator<UDC>", "Meter::operator int"},
        {"operator<UDC>", "operator int"},
        {"Meter::operator int", "Meter::operator int"}, // already written out
        {"operator<UDC>::get", "operator<UDC>::get"},   // only a name that ends in it
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(ide::conversion_display_name(name, "int"), expected) << name;
}

} // namespace
} // namespace qz::test
