#include "tests/remote/remote_peers.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

namespace qz::dbk::remote::testing {

ScriptedPeer::ScriptedPeer(Script script)
{
    std::string problem;
    listener_ = Listener::listen("127.0.0.1", 0, &problem);
    EXPECT_TRUE(listener_) << problem;
    thread_ = std::thread([this, script] {
        int socket = listener_->accept(platform::Milliseconds{5000});
        if (socket < 0)
            return;
        connection_ = std::make_unique<RPacketTransp>(socket, ConnectionLimits{platform::Milliseconds{3000}});
        keep_requests();
        script(*this);
        // Stay until the client has gone, so that a close is always the client's or the script's own.
        while (!connection_->closed()) {
            connection_->serve_available(platform::Milliseconds{20});
            if (request_ && request_->packet.code() == RTrans::SESSION_DESTRUCT) {
                reply(RPacketRepl(request_->packet.header()).word(0).word(0).finish());
                connection_->close();
            }
            request_.reset();
        }
    });
}

void ScriptedPeer::keep_requests()
{
    connection_->set_request_handler([this](const Received& request) {
        request_ = std::make_unique<Received>();
        request_->bytes = request.bytes;
        request_->packet = decode_packet(request_->bytes).packet.value();
    });
}

ScriptedPeer::~ScriptedPeer()
{
    thread_.join();
}

std::unique_ptr<Received> ScriptedPeer::next_request()
{
    for (int i = 0; i < 300 && !request_ && !connection_->closed(); ++i)
        connection_->serve_available(platform::Milliseconds{10});
    return std::move(request_);
}

void ScriptedPeer::reply(const std::optional<Bytes>& bytes)
{
    ASSERT_TRUE(bytes);
    connection_->send_reply(*bytes);
}

void ScriptedPeer::send_raw(const Bytes& bytes, size_t piece)
{
    size_t step = piece ? piece : bytes.size();
    for (size_t at = 0; at < bytes.size(); at += step) {
        size_t n = std::min(step, bytes.size() - at);
        ::send(connection_->socket(), bytes.data() + at, n, MSG_NOSIGNAL);
        if (piece)
            std::this_thread::sleep_for(std::chrono::microseconds(200)); // each piece its own segment
    }
}

std::unique_ptr<Received> ScriptedPeer::call(const std::optional<Bytes>& request)
{
    return request ? connection_->sendRqstAndWait(*request) : nullptr;
}

void ScriptedPeer::open_session_with_process()
{
    auto start = next_request();
    ASSERT_TRUE(start);
    ASSERT_EQ(start->packet.code(), RTrans::SESSION_START);
    sessionCallbackId = start->packet.word(0);
    reply(RPacketRepl(start->packet.header()).word(0).finish());

    auto create = next_request();
    ASSERT_TRUE(create);
    ASSERT_EQ(create->packet.code(), RTrans::SESSION_CREATEPROCESS);
    procCallbackId = create->packet.word(0);
    reply(RPacketRepl(create->packet.header()).word(7).status(DbkRet_t::ok()).word(0).finish());

    auto getProc = next_request();
    ASSERT_TRUE(getProc);
    ASSERT_EQ(getProc->packet.code(), RTrans::SESSION_GETPROC);
    // A call-back before the awaited reply: the client serves it first.
    auto thread = call(
        RPacketRqst(RTrans::PROCCLNT_NTFYNEWTHREAD, procCallbackId, connection_->next_sequence()).word(5).finish());
    ASSERT_TRUE(thread);
    reply(RPacketRepl(getProc->packet.header()).word(3).word(0).word(0).finish());
}

} // namespace qz::dbk::remote::testing
