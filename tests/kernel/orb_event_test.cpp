#include "debugger/win32src/orb_ole/dbkorbevent.h"

#include "debugger/win32src/trace/dbkassert.h"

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

// Each kind's text shows the words that the kind passes, each as a text or a number as the one table says, whatever
// the record's other words hold; a reply, a failed request and a failed send choose their format by whether their
// exception text is empty.
TEST(OrbEvent, TextsShowTheWordsOfTheirKind)
{
    const std::string suffix = ", machine: host, process: 256, thread: 512";
    struct Case {
        uint32_t kind;
        const char* exception; // word 8, or for a failed send word 9
        std::string text;
    } const cases[] = {
        {1, "", "ClientSendRequest: request: 4, operation , interface: IDL:Bank/Account:1.0, object: "},
        {2, "", "ClientSendRequestFailed: request: 4, operation , interface: IDL:Bank/Account:1.0, object: "},
        {2, "CORBA::TRANSIENT",
         "ClientSendRequestFailed: request: 4, operation , interface: IDL:Bank/Account:1.0, object: , exception: "
         "CORBA::TRANSIENT"},
        {4, "", "ClientRecieveREply: request: 17, interface: IDL:Bank/Account:1.0, object: , reply: 4"},
        {4, "CORBA::NO_PERMISSION",
         "ClientRecieveREply: request: 17, interface: IDL:Bank/Account:1.0, object: , reply: 4, exception: "
         "CORBA::NO_PERMISSION"},
        {8, "", "ServerLocateSucceeded: request: 0"},
        {11, "", "ServerReceiveRequest: request: 17, operation , interface: IDL:Bank/Account:1.0, object: "},
        {13, "deposit",
         "ServerSendReply: request: 17, operation deposit, interface: IDL:Bank/Account:1.0, object: , "
         "reply: 4"},
        {17, "", "ServerShutdown: reason: 0"},
        {20, "", "BindSucceeded: interface: IDL:Bank/Account:1.0, object: , ior: "},
    };
    for (const Case& c : cases) {
        DbkOrbEvent event;
        event.kind = c.kind;
        event.osProcessId = 0x100;
        event.osThreadId = 0x200;
        event.word(3).text = "host";
        event.word(4).text = "IDL:Bank/Account:1.0";
        event.word(6).number = 17;
        event.word(7).number = 4;
        event.word(8).text = c.exception;
        char text[512];
        formatOrbEvent(event, text, sizeof text);
        EXPECT_EQ(text, c.text + suffix) << c.kind;
    }
}

TEST(OrbEvent, AKindWithoutAFormatWritesNothingAndATextIsCutToItsBuffer)
{
    std::vector<std::string> alerts;
    DbkAlertBox previous = setDbkAlertBox([&](const DbkAlert& alert) {
        alerts.push_back(alert.text);
        return true;
    });
    DbkOrbEvent event;
    char text[16] = "unchanged";
    for (uint32_t kind : {16u, 25u}) {
        event.kind = kind;
        formatOrbEvent(event, text, sizeof text);
        EXPECT_STREQ(text, "") << kind;
    }
    EXPECT_EQ(alerts.size(), 2u);
    EXPECT_THAT(alerts[0], testing::HasSubstr("unknown orb event type"));
    setDbkAlertBox(previous);

    event.kind = 17;
    formatOrbEvent(event, text, sizeof text);
    EXPECT_STREQ(text, "ServerShutdown:");
}

} // namespace
} // namespace qz::dbk
