#include "support/dkorbev41/orb_event_sender.h"

#include <sys/socket.h>

namespace qz::orbev {

constexpr std::string_view reference_prefix = "orbevents:";

std::optional<OrbEventSender> OrbEventSender::connect(std::string_view reference, const Hello& hello)
{
    if (reference.starts_with(reference_prefix))
        reference.remove_prefix(reference_prefix.size());
    const std::optional<sockaddr_in> address = parse_address(reference);
    if (!address)
        return std::nullopt;
    Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.is_open() ||
        ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        !send_frame(socket.get(), FrameType::hello, encode_hello(hello)))
        return std::nullopt;
    const std::optional<Frame> answer = receive_frame(socket.get());
    if (!answer || answer->type != FrameType::attached || !answer->body.empty())
        return std::nullopt;
    return OrbEventSender(std::move(socket));
}

bool OrbEventSender::send(const OrbEventInfo& event)
{
    if (!socket_.is_open() || !send_frame(socket_.get(), FrameType::event, encode_event(event)))
        return false;
    const std::optional<Frame> answer = receive_frame(socket_.get());
    if (!answer || answer->type != FrameType::go_on)
        return false;
    platform::ByteReader reader(answer->body);
    const uint32_t number = reader.u32();
    return reader.ok() && reader.at_end() && number == ++sent_;
}

} // namespace qz::orbev
