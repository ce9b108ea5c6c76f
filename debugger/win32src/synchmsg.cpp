// The reading of each message of the synchronization window into the record of its number.
#include "debugger/win32src/synchmsg.h"

#include "debugger/win32src/process/procview.h"

namespace qz::dbk {

namespace synch_message {

Message read(uint32_t number, platform::WParam wparam, platform::LParam lparam)
{
    switch (number) {
    case platform::window_message::copy_data: return HookReport{&platform::copy_data_of(lparam)};
    case socket_event: {
        // The low word is the network event, the high word its error.
        const auto word = static_cast<uint32_t>(lparam);
        return SocketEvent{static_cast<int>(wparam), word & 0xFFFF, (word >> 16) & 0xFFFF};
    }
    case win32_event:
    case win32_proc_create:
    case win16_event: return ThreadEvent{number, reinterpret_cast<W32EvThread*>(lparam)};
    case advance:
    case java_event:
        return PostedEvent{number, reinterpret_cast<DbgEvent*>(wparam), reinterpret_cast<W32EvThread*>(lparam)};
    case orb_event: return OrbEvent{reinterpret_cast<OrbEvThread*>(lparam)};
    case ole_rpc_attach:
    case ole_rpc_attach2:
        return RpcAttach{static_cast<uint32_t>(wparam), reinterpret_cast<RpcAttachRecord*>(lparam),
                         number == ole_rpc_attach ? StartMode::RPC_ATTACHED : StartMode::ATTACHED};
    default: return Bare{number};
    }
}

} // namespace synch_message

} // namespace qz::dbk
