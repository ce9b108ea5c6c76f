#include "debugger/win32src/dbkguids.h"
#include "debugger/win32src/dbkintf.h"

#include <gmock/gmock.h>

namespace qz::dbk {
namespace {

TEST(DbkRet, FieldsHaveTheirBitsAndTheTopBitSurvivesRewrites)
{
    DbkRet_t ret = DbkRet_t::err(DbkErr::osRefused, DbkRet_t::detailsInLastError);
    EXPECT_EQ(ret.word, 2u | 0xFFFFFFu << 2 | 1u << 26);
    EXPECT_TRUE(ret.isErr());
    EXPECT_EQ(ret.count(), 16777215u);
    EXPECT_EQ(ret.errCode(), DbkErr::osRefused);

    ret.word |= 0x80000000u;
    ret.setDeferred(0x1234567); // wider than the count: cut to 24 bits
    EXPECT_EQ(ret.word, 0x80000000u | 1u | 0x234567u << 2);
    EXPECT_EQ(ret.deferredNumber(), 0x234567u);
    ret.setErr(DbkErr::refusedOnOldHost);
    EXPECT_EQ(ret.errCode(), DbkErr::refusedOnOldHost);
    EXPECT_EQ(ret.count(), 0u);
    EXPECT_TRUE(ret.keptBit());
    ret.setOk();
    EXPECT_EQ(ret.word, 0x80000000u);
    EXPECT_TRUE(ret.isOk());
}

TEST(DbkAddr, FlattensBySelectorOnlyForSelectorPairs)
{
    struct Case {
        DbkAddr_t address;
        DbkTargetAddr flat;
        bool wide;
    };
    const Case cases[] = {
        {{0x401000, 2}, 0x401000, true},          {{0x1234, 0x00170003}, 0x171234, false},
        {{0x12345, 0x00170003}, 0x172345, false}, // a 16-bit offset
        {{0x1234, 0x00170001}, 0x1234, false},    {{0x00401000, 4}, 0x401000, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.address.flatten(), c.flat);
        EXPECT_EQ(c.address.hasWideOffset(), c.wide);
    }
    EXPECT_EQ(DbkAddr_t({0xFFFE, 0x00170003}).advanced(3), DbkAddr_t({0x0001, 0x00170003}));
    EXPECT_EQ(DbkAddr_t({0xFFFE, 1}).advanced(-0xFFFF), DbkAddr_t({0xFFFF, 1}));
    EXPECT_EQ(DbkAddr_t::flat(0xFFFE).advanced(3), DbkAddr_t::flat(0x10001));
    EXPECT_TRUE(DbkAddr_t{}.isNull());
    EXPECT_EQ(DbkAddr_t::flat(0x10).kind(), DbkAddr_t::Kind::FLAT32);
}

TEST(InterfaceNames, NameTheTabledInterfacesAndShowOthersByNumber)
{
    EXPECT_EQ(interface_names().size(), 22u);
    EXPECT_EQ(interface_name(IID_IDbkSession), "IID_IDbkSession");
    EXPECT_EQ(interface_name(IID_IDbkQGEvBkPt), "IID_IDbkQGEvBkPt");
    EXPECT_EQ(interface_name(IID_IDbkAux), "aff684ae-4dcd-11d2-8800-00c04fb17199<unknown>");
    EXPECT_EQ(platform::registry_text(CLSID_DbkSession), "{C751C710-8493-11D2-8835-00C04FB17199}");
}

} // namespace
} // namespace qz::dbk
