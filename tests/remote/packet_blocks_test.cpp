// A transport reads each packet into a block of its own free list when one is there: a packet that is gone gives its
// block to the next, and a block too small for a packet is passed over for a fresh one, so that serving call-backs
// does not go back to the heap for every packet.
#include "debugger/win32src/remote/rcomm.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

namespace qz::dbk::remote {
namespace {

TEST(PacketBlocks, AGonePacketsBlockHoldsTheNextAndATooSmallOneIsPassedOver)
{
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    RPacketTransp client(ends[0], ConnectionLimits{});
    RPacketTransp server(ends[1], ConnectionLimits{});
    std::vector<const uint8_t*> blocks;
    client.set_request_handler([&](const Received& request) { blocks.push_back(request.bytes.data()); });

    auto send_call_back = [&](uint32_t sequence) {
        ASSERT_TRUE(server.send_reply(*RPacketRqst(RTrans::PROCCLNT_NTFYPROCGONE, 1, sequence).finish()));
        ASSERT_TRUE(client.serve_available(Milliseconds{5000}));
    };
    send_call_back(1);
    send_call_back(2);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[1], blocks[0]);

    // A text of 600 bytes makes a packet larger than the first block's 512 bytes.
    std::string text(600, 'x');
    Bytes completion(48, 0);
    ASSERT_TRUE(server.send_reply(
        *RPacketRqst(RTrans::SESSIONCLNT_APICOMPLETE, 1, 3).item(ByteSpan(completion)).text(text).text("").finish()));
    ASSERT_TRUE(client.serve_available(Milliseconds{5000}));
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_NE(blocks[2], blocks[0]);
    send_call_back(4);
    EXPECT_EQ(blocks[3], blocks[0]); // the first kept block that has room
}

} // namespace
} // namespace qz::dbk::remote
