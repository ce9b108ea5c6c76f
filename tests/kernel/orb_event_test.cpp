#include "debugger/win32src/dbkorbevent.h"

#include <gmock/gmock.h>

namespace qz::dbk {
namespace {

DbkOrbEvent event_of_kind(uint32_t kind)
{
    DbkOrbEvent event;
    event.kind = kind;
    event.osProcessId = 0x100;
    event.osThreadId = 0x200;
    event.word(3).text = "host";
    event.word(4).text = "IDL:Bank/Account:1.0";
    event.word(5).text = nullptr; // a missing object name
    event.word(6).number = 17;    // a request id
    event.word(7).number = 4;
    event.word(8).text = "deposit";
    event.word(9).text = "CORBA::NO_PERMISSION";
    return event;
}

TEST(OrbEvent, PacksTheTextsOfItsKindAndLeavesItsNumbers)
{
    char buffer[212];
    std::optional<PackedOrbEvent> packed = packOrbEventStrings(event_of_kind(14), buffer); // ServerSendReplyFailed
    ASSERT_TRUE(packed);
    EXPECT_EQ(packed->size, 5u + 21 + 1 + 8 + 21);
    EXPECT_EQ(packed->event.word(3).text, buffer);
    EXPECT_STREQ(packed->event.word(5).text, "");
    EXPECT_STREQ(packed->event.word(9).text, "CORBA::NO_PERMISSION");
    EXPECT_EQ(packed->event.word(9).text + 21, buffer + packed->size);
    EXPECT_EQ(packed->event.word(6).number, 17u);
    EXPECT_EQ(packed->event.osThreadId, 0x200u);

    EXPECT_FALSE(packOrbEventStrings(event_of_kind(14), std::span(buffer, 50)));
    EXPECT_TRUE(packOrbEventStrings(event_of_kind(14), std::span(buffer, 56)));
}

TEST(OrbEvent, OneTableSaysWhichWordsAreTexts)
{
    struct Case {
        uint32_t kind;
        uint32_t words;
    };
    const Case cases[] = {
        {0, 0x78},  {2, 0x178},  {4, 0x138},  {5, 0xB8},  {6, 0x78}, {7, 0x8},   {9, 0x28},
        {11, 0xB8}, {13, 0x138}, {14, 0x338}, {16, 0x28}, {17, 0x8}, {24, 0x78}, {25, 0x8},
    };
    for (const Case& c : cases)
        EXPECT_EQ(orbEventTextWords(c.kind), c.words) << c.kind;
}

} // namespace
} // namespace qz::dbk
