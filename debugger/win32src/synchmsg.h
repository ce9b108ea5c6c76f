// The messages of the session's synchronization window: their numbers, and the record that each one's two words
// are read into once, so that every field holds one meaning. The debug-event threads, the ORB event thread and the
// window-message hooks post or send them; the window's procedure reads and handles them on the client's thread.
#pragma once

#include "platform/message_queue.h"
#include "platform/sync.h"

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

namespace qz::dbk {

struct DbgEvent;
class OrbEvThread;
class W32EvThread;
enum class StartMode : uint32_t;

// The synchronization window's own messages.
namespace synch_message {
constexpr uint32_t win32_event = 1814;
constexpr uint32_t advance = 1815;
constexpr uint32_t win32_proc_create = 1816;
constexpr uint32_t java_event = 1817;
constexpr uint32_t win16_event = 1818;
constexpr uint32_t socket_event = 1819;
constexpr uint32_t check_queue = 1820;
constexpr uint32_t event_notify = 1821;
constexpr uint32_t ole_rpc_attach = 1822;
constexpr uint32_t orb_event = 1823;
constexpr uint32_t ole_rpc_attach2 = 1824;
} // namespace synch_message

// What an OLE RPC attach (messages 1822 and 1824) names: the process, the host it runs on when remote, and the event
// that the attach sets when it is done. The sender allocates it and the window's handler owns and frees it, so that it
// outlives a sender that stopped waiting.
struct RpcAttachRecord {
    uint32_t osProcessId = 0;
    std::string host;
    std::shared_ptr<platform::Event> completion;
    bool isRemote = false;
};

// A message of the synch window with its two words read, once, as its number says: each record holds one meaning.
namespace synch_message {
// copy_data: a record that a window-message hook in a debuggee reports.
struct HookReport {
    const platform::CopyData* data;
};
// socket_event: a network event of a debug server's connection, and its error.
struct SocketEvent {
    int socket;
    uint32_t event;
    uint32_t error;
};
// win32_event, win32_proc_create, win16_event: the event thread whose current event is to be handled.
struct ThreadEvent {
    uint32_t number;
    W32EvThread* thread;
};
// advance, java_event: a record that its poster allocated and the window's handler frees, and the poster's event
// thread, if any.
struct PostedEvent {
    uint32_t number;
    DbgEvent* record;
    W32EvThread* thread;
};
// orb_event: the ORB event thread whose current event is to be delivered.
struct OrbEvent {
    OrbEvThread* thread;
};
// ole_rpc_attach, ole_rpc_attach2: the attach's record, which the handler owns, or only the process id of a sender
// that left none.
struct RpcAttach {
    uint32_t osProcessId;
    RpcAttachRecord* record;
    StartMode mode;
};
// check_queue, event_notify and any other number: nothing more than the number.
struct Bare {
    uint32_t number;
};
using Message = std::variant<HookReport, SocketEvent, ThreadEvent, PostedEvent, OrbEvent, RpcAttach, Bare>;
Message read(uint32_t number, platform::WParam wparam, platform::LParam lparam);
} // namespace synch_message

} // namespace qz::dbk
