// A remote connection as its proxies see it: the map that gives each call-back proxy the id by which the server
// addresses it, the call-back proxies' base, and the questions that a proxy asks of its connection (send a request and
// wait for its reply, answer a call-back, find the client's objects). The connection object implements it in
// rproxy.h; the proxies include only this header, so that the connection may include all of them.
#pragma once

#include "debugger/win32src/dbkintf.h"
#include "debugger/win32src/remote/rcomm.h"
#include "debugger/win32src/remote/rmessages.h"
#include "debugger/win32src/remote/rprotocol.h"

#include <memory>
#include <optional>
#include <vector>

namespace qz::dbk::remote {

class ProxyObj;
class RProc;

// The map that gives each call-back proxy the id by which the server addresses it; ids of deleted proxies are used
// again.
class ProxyObjMap {
public:
    uint32_t add(ProxyObj* proxy);
    void remove(ProxyObj* proxy);
    ProxyObj* find(uint32_t id) const; // null for an id that holds no proxy
    size_t live_count() const;
    // Traces the used entries with their types and the chain of free ones.
    void dump(const char* title) const;

private:
    static constexpr int32_t noFreeEntry = -1;
    // A used entry holds its proxy; a free one holds the index of the next free entry.
    struct Entry {
        ProxyObj* proxy;
        int32_t nextFree;
    };
    std::vector<Entry> entries_;
    int32_t firstFree_ = noFreeEntry; // the entry that the last remove freed
};

// One end of a remote debugging connection: its packet transport and the map of its call-back proxies. What the
// socket's notifications do is the owner's: serve the input that arrived, or take the connection's objects away.
class RDbgEndPoint {
public:
    RDbgEndPoint(const RDbgEndPoint&) = delete;
    RDbgEndPoint& operator=(const RDbgEndPoint&) = delete;

    virtual void handleAsyncInput() = 0;
    virtual void handleClose() = 0;

    // Sends a request and waits for its reply, serving the peer's call-backs meanwhile; null when the transport is
    // or becomes closed.
    std::unique_ptr<Received> sendRqstAndWait(const Bytes& request)
    {
        return transp_ ? transp_->sendRqstAndWait(request) : nullptr;
    }
    ProxyObjMap& proxies() { return proxyObjMap_; }

protected:
    RDbgEndPoint() = default;
    virtual ~RDbgEndPoint() = default;

    std::unique_ptr<RPacketTransp> transp_;
    ProxyObjMap proxyObjMap_;
};

// What a proxy asks of its connection. Requests and replies travel only while the transport is open; a request on a
// closed connection has no answer.
class RConnection : public RDbgEndPoint {
public:
    bool connected() const { return transp_ && !transp_->closed(); }
    // Ends the connection for a fault of the server; the processes go when the window handles the close.
    void drop(const char* why);

    // A request to the server's object `objectId` and its reply, or null when none came.
    template <class Request>
    AnswerTo<Request> ask(uint32_t objectId, const Request& request)
    {
        if (!connected())
            return std::nullopt;
        return answer_of<Request>(send(encode_request(request, objectId, transp_->next_sequence())));
    }
    // The answer to a call-back of the server, of the request's code, object type, object id and sequence number.
    template <class Request>
    void reply(const Received& request, const typename Request::Reply& answer)
    {
        reply(encode_reply<Request>(answer, request.packet.header()));
    }

    virtual DbkHostId_t hostId() const = 0;
    virtual IDbkSessionClntOps* sessionOps() const = 0;
    virtual RProc* process_of_server_id(uint32_t serverProcessId) const = 0;  // null for none that is live
    virtual IDbkInspect* inspector_of_server_id(uint32_t serverId) const = 0; // null for none
    // Tells the connection that the call-back being served ends the session's wait for its next call-back.
    virtual void note_wait_ending() = 0;

protected:
    // Sends an encoded request and waits for its reply; null when the request did not fit or no reply came.
    virtual std::unique_ptr<Received> send(const std::optional<Bytes>& request) = 0;
    void reply(const std::optional<Bytes>& answer);
};

// The base of the call-back proxies: each takes an id in its connection's map for its life.
class ProxyObj {
public:
    ProxyObj(RConnection& client, RObj type) : client_(client), type_(type) { id_ = client.proxies().add(this); }
    virtual ~ProxyObj() { client_.proxies().remove(this); }
    ProxyObj(const ProxyObj&) = delete;
    ProxyObj& operator=(const ProxyObj&) = delete;

    virtual void invoke(const Received& request) = 0;
    uint32_t id() const { return id_; }
    RObj type() const { return type_; }

protected:
    RConnection& client_;
    RObj type_;
    uint32_t id_;
};

} // namespace qz::dbk::remote
