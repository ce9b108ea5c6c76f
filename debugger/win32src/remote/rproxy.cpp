// The connection object, the proxies of the server's processes, threads, contexts and breakpoints, and the call-back
// proxies that carry the server's call-backs to the client.
//
// The kernel keeps one reference to every proxy it lists (the connection its processes, a process its threads and
// breakpoints); the client's references come on top. When a process goes, the kernel drops its own and cuts the
// proxies' links to their owners, so that a proxy that the client still holds answers the remote-connection error
// instead of reaching a gone object.
#include "debugger/win32src/remote/rproxy.h"

#include "debugger/win32src/remote/rcallbacks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qz::dbk::remote {

// ---- proxies of server objects -----------------------------------------------------------------------------

// ---- the proxies' out-of-line parts -------------------------------------------------------------------------

RThread::RThread(RProc* proc, DbkThreadId_t id) : proc_(proc), id_(id)
{
    callback_ = std::make_unique<ThreadClntProxy>(*proc->client(), *this);
}

RThread::~RThread() = default;

RConnection* RThread::client() const
{
    return proc_ ? proc_->client() : nullptr;
}

uint32_t RThread::callback_id() const
{
    return callback_ ? callback_->id() : 0;
}

uint32_t RThread::server_id()
{
    if (serverId_ == unknownServerId && proc_) {
        if (auto reply = proc_->ask(RP_Proc_getThread_Rqst{.value = id_}))
            serverId_ = reply->object;
    }
    return serverId_;
}

HResult RThread::ourProc(IDbkProc** proc)
{
    if (!proc)
        return platform::E_POINTER;
    *proc = proc_ ? ComRef<IDbkProc>(proc_).detach() : nullptr;
    return S_OK;
}

HResult RThread::getEvaluator(IDbkEvaluator** evaluator)
{
    if (!evaluator)
        return platform::E_POINTER;
    *evaluator = nullptr;
    if (!proc_)
        return S_OK;
    REvaluator* found = chosenEvaluator_ ? proc_->evaluator_of_kind(*chosenEvaluator_) : nullptr;
    for (DbkEval kind : {DbkEval::QZC, DbkEval::OSTREL})
        if (!found)
            found = proc_->evaluator_of_kind(kind);
    *evaluator = found ? ComRef<IDbkEvaluator>(found).detach() : nullptr;
    return S_OK;
}

HResult RThread::setEvaluator(IDbkEvaluator* evaluator, DbkRet_t* ret)
{
    auto* chosen = dynamic_cast<REvaluator*>(evaluator);
    chosenEvaluator_ = chosen ? std::optional(chosen->kind()) : std::nullopt;
    if (ret)
        *ret = DbkRet_t::ok();
    return S_OK;
}

void RThread::release_kernel_side()
{
    dbkTrace("RThread:DbkRelease()");
    for (RInspect* inspector : std::exchange(inspectors_, {})) {
        inspector->detach();
        inspector->Release();
    }
    if (context_)
        context_->detach();
    context_ = nullptr;
    callback_.reset();
    proc_ = nullptr;
    Release();
}

HResult RThread::make_inspector(const std::optional<Answer<ObjectReply>>& reply, IDbkInspect** inspector)
{
    if (!reply || reply->object == unknownServerId)
        return S_OK;
    auto* made = new RInspect(this); // its first reference is the kernel's
    made->serverId = reply->object;
    inspectors_.push_back(made);
    *inspector = ComRef<IDbkInspect>(made).detach();
    return reply->result;
}

namespace {

// The item of a position that the caller may leave out.
PositionItem position_item(const DbkCodePos* position, Bytes& storage)
{
    if (!position)
        return std::nullopt;
    storage = encode_position(*position);
    return ByteSpan(storage);
}

} // namespace

HResult RThread::newInsp(const char* expression, const DbkCodePos* position, uint32_t options, IDbkInspect** inspector)
{
    if (!inspector)
        return platform::E_POINTER;
    *inspector = nullptr;
    Bytes storage;
    return make_inspector(ask(RP_Thread_newInsp_Rqst{.expression = optional_text(expression),
                                                     .position = position_item(position, storage),
                                                     .options = options}),
                          inspector);
}

HResult RThread::newInspLocals(const DbkCodePos* position, uint32_t options, IDbkInspect** inspector)
{
    if (!inspector)
        return platform::E_POINTER;
    *inspector = nullptr;
    Bytes storage;
    return make_inspector(
        ask(RP_Thread_newInspLocals_Rqst{.position = position_item(position, storage), .options = options}), inspector);
}

HResult RThread::subInsp(IDbkInspect* parent, uint32_t memberOrMethod, uint32_t index, IDbkInspect** inspector)
{
    // Only an inspector of this thread names a server object; any other pointer is refused unread. No parent travels
    // as the id of none, and the server's thread answers it as for a local client.
    auto it = std::find(inspectors_.begin(), inspectors_.end(), parent);
    if (parent && it == inspectors_.end()) {
        if (inspector)
            *inspector = nullptr;
        return platform::E_INVALIDARG;
    }
    uint32_t parentId = parent ? (*it)->serverId : unknownServerId;
    if (!inspector)
        return platform::E_POINTER;
    *inspector = nullptr;
    return make_inspector(
        ask(RP_Thread_subInsp_Rqst{.parent = parentId, .memberOrMethod = memberOrMethod, .index = index}), inspector);
}

HResult RThread::delInsp(IDbkInspect* inspector)
{
    auto it = std::find(inspectors_.begin(), inspectors_.end(), inspector);
    if (it == inspectors_.end())
        return platform::E_INVALIDARG;
    RInspect* found = *it;
    inspectors_.erase(it);
    auto reply = ask(RP_Thread_delInsp_Rqst{.inspector = found->serverId});
    found->detach();
    found->Release();
    return result_of(reply);
}

HResult RThread::interp_thread(const std::optional<Answer<ObjectReply>>& reply, IDbkThread** thread)
{
    if (!thread)
        return platform::E_POINTER;
    *thread = nullptr;
    if (!reply || !proc_)
        return S_OK;
    // Only a thread that the client knows can be handed out.
    if (RThread* found = proc_->thread_of_server_id(reply->object))
        *thread = ComRef<IDbkThread>(found).detach();
    return reply->result;
}

RInspect* RThread::inspector_of_server_id(uint32_t serverId) const
{
    for (RInspect* inspector : inspectors_)
        if (inspector->serverId == serverId)
            return inspector;
    return nullptr;
}

RLinkUnit::RLinkUnit(RProc* proc, DbkLinkUnitId_t id) : proc_(proc), id_(id)
{
    callback_ = std::make_unique<LinkUnitClntProxy>(*proc->client(), *this);
}

RLinkUnit::~RLinkUnit() = default;

uint32_t RLinkUnit::callback_id() const
{
    return callback_ ? callback_->id() : 0;
}

template <class Request>
AnswerTo<Request> RLinkUnit::ask(const Request& request)
{
    if (!proc_ || !proc_->client())
        return std::nullopt;
    if (serverId_ == unknownServerId) {
        auto reply = proc_->ask(RP_Proc_getLinkUnit_Rqst{.value = id_});
        if (!reply || reply->object == unknownServerId)
            return std::nullopt;
        serverId_ = reply->object;
        dbkTrace("RLinkUnit onSrvProxyId %u", serverId_);
    }
    return proc_->client()->ask(serverId_, request);
}

void RLinkUnit::release_kernel_side()
{
    dbkTrace("RLinkUnit::DbkRelease()");
    fileNames_.reset();
    callback_.reset();
    proc_ = nullptr;
    Release();
}

REvaluator::REvaluator(RProc* proc, DbkEval kind) : proc_(proc), kind_(kind)
{
    callback_ = std::make_unique<EvaluatorClntProxy>(*proc->client(), *this);
}

REvaluator::~REvaluator() = default;

uint32_t REvaluator::callback_id() const
{
    return callback_ ? callback_->id() : 0;
}

uint32_t REvaluator::server_id()
{
    if (serverId_ == unknownServerId && proc_) {
        if (auto reply = proc_->ask(RP_Proc_getEvaluator_Rqst{.value = static_cast<uint32_t>(kind_)}))
            serverId_ = reply->object;
    }
    return serverId_;
}

RLinkUnit* REvaluator::add_link_unit(DbkLinkUnitId_t id)
{
    auto* unit = new RLinkUnit(proc_, id);
    linkUnits_.push_back(unit);
    return unit;
}

void REvaluator::release_kernel_side()
{
    dbkTrace("REvaluator::DbkRelease()");
    process_gone();
    callback_.reset();
    ops_ = nullptr;
    proc_ = nullptr;
    Release();
}

template <class Request>
AnswerTo<Request> REvaluator::ask(const Request& request)
{
    RConnection* client = proc_ ? proc_->client() : nullptr;
    if (!client || server_id() == unknownServerId)
        return std::nullopt;
    return client->ask(serverId_, request);
}

HResult REvaluator::getLinkUnitIds(DbkLinkUnitId_t* ids, uint32_t capacity, uint32_t* count)
{
    auto reply = ask(RP_Evaluator_getLinkUnitIds_Rqst{.value = capacity});
    std::optional<ArrayAnswer> answer;
    if (reply)
        answer = copy_word_array(reply->count, reply->words, std::span<uint32_t>(ids, ids ? capacity : 0));
    store(count, answer ? answer->copied : 0);
    return result_of(reply);
}

HResult REvaluator::isClassDerived(const char* derived, const char* base, uint32_t* flag)
{
    return word_answer(
        ask(RP_Evaluator_isClassDerived_Rqst{.derived = optional_text(derived), .base = optional_text(base)}), flag);
}

template <class Request>
HResult RDisasm::move(DbkAddr_t* address, const Request& request)
{
    RConnection* client = proc_ ? proc_->client() : nullptr;
    auto reply = client ? client->ask(serverId_, request) : std::nullopt;
    store(address, reply ? reply->address : DbkAddr_t{});
    return result_of(reply);
}

HResult RTContext::regs(const DbkRegisterBlock** block)
{
    if (!block)
        return platform::E_POINTER;
    *block = &registers_;
    if (!thread_ || !thread_->client())
        return S_OK;
    auto reply = thread_->client()->ask(serverId_, RP_TContext_regs_Rqst{});
    if (!reply)
        return S_OK;
    if (auto bytes = reply->registers.data; bytes && bytes->size() >= sizeof(DbkRegisterBlock))
        registers_ = decode_registers(*bytes);
    return reply->result;
}

RProc::RProc(RConnection* client, IDbkProcClntOps* ops) : client_(client), ops_(ops)
{
    callback_ = std::make_unique<ProcClntProxy>(*client, *this);
}

RProc::~RProc() = default;

uint32_t RProc::callback_id() const
{
    return callback_ ? callback_->id() : 0;
}

// The proxy and its call-back face come first, for the request names the face; the reply gives the server's id.
template <class Proxy, class Face, class Place>
HResult RProc::place_breakpoint(Proxy* proxy, IDbkBkPtClntOps* clntOps, RObj callbackType, const Place& place,
                                Face** bkPt)
{
    proxy->proc = this;
    proxy->ops = ComRef<IDbkBkPtClntOps>(clntOps);
    proxy->callback = std::make_unique<BkPtClntProxy>(*client_, callbackType, *proxy);
    auto reply = place(ProxyId{proxy->callback->id()});
    // No breakpoint on the server (no file name, a file it does not serve): none here either.
    if (!reply || reply->object == unknownServerId) {
        proxy->callback.reset();
        proxy->Release();
        return result_of(reply);
    }
    proxy->serverId = reply->object;
    list_breakpoint(proxy);
    *bkPt = proxy;
    return result_of(reply);
}

HResult RProc::newSrcBkPt(IDbkSrcBkPtClntOps* clntOps, uint32_t createDisabled, IDbkSrcBkPt** bkPt)
{
    if (!bkPt)
        return platform::E_POINTER;
    *bkPt = nullptr;
    if (!client_)
        return S_OK;
    auto* proxy = new RSrcBkPt;
    proxy->srcOps = clntOps;
    return place_breakpoint(
        proxy, clntOps, RObj::SRCBKPTCLNT,
        [&](ProxyId callback) {
            return ask(RP_Proc_newSrcBkPt_Rqst{.callback = callback, .createDisabled = createDisabled});
        },
        bkPt);
}

HResult RProc::newAddrBkPt(IDbkBkPtClntOps* clntOps, DbkAddr_t address, uint32_t length, DbkAccess access,
                           IDbkAddrBkPt** bkPt)
{
    if (!bkPt)
        return platform::E_POINTER;
    *bkPt = nullptr;
    if (!client_)
        return S_OK;
    return place_breakpoint(
        new RAddrBkPt, clntOps, RObj::BKPTCLNT,
        [&](ProxyId callback) {
            return ask(RP_Proc_newAddrBkPt_Rqst{
                .callback = callback, .address = address, .length = length, .access = static_cast<uint32_t>(access)});
        },
        bkPt);
}

// The first call places the process's ORB event breakpoint; every call hands out that one.
HResult RProc::setOrbEvBkPt(IDbkBkPtClntOps* clntOps, IDbkOrbEvBkPt** bkPt)
{
    if (!bkPt)
        return platform::E_POINTER;
    *bkPt = nullptr;
    if (!orbEvBkPt_ && client_) {
        IDbkOrbEvBkPt* placed = nullptr;
        // Its reply has no return value: a placed breakpoint answers S_OK.
        place_breakpoint(
            new ROrbEvBkPt, clntOps, RObj::ORBEVBKPTCLNT,
            [&](ProxyId callback) -> std::optional<Answer<ObjectReply>> {
                auto reply = ask(RP_Proc_setOrbEvBkPt_Rqst{.callback = callback});
                if (!reply)
                    return std::nullopt;
                return Answer<ObjectReply>{{.object = reply->object, .result = S_OK}, std::move(reply->packet)};
            },
            &placed);
        if (placed)
            placed->Release(); // the list keeps the kernel's reference
        orbEvBkPt_ = placed;
    }
    if (orbEvBkPt_)
        *bkPt = ComRef<IDbkOrbEvBkPt>(orbEvBkPt_).detach();
    return S_OK;
}

void RProc::handleLostConnection()
{
    dbkTrace("RProc::handleLostConnection()");
    ComRef<RProc> keep(this);
    drain(evaluators_, [this](REvaluator* evaluator) {
        evaluator->process_gone();
        if (ops_) {
            IDbkEvaluatorClntOps* ignored = nullptr;
            ops_->ntfyEvaluatorDelta(evaluator->kind(), 0, &ignored);
            if (ignored)
                ignored->Release();
        }
        evaluator->release_kernel_side();
    });
    drain(threads_, [this](RThread* thread) {
        DbkThreadId_t id = thread->id();
        thread->release_kernel_side();
        if (ops_)
            ops_->ntfyThreadGone(id);
    });
    if (ops_)
        ops_->ntfyProcGone();
    if (client_ && client_->sessionOps())
        client_->sessionOps()->ntfyProcObjectDeleted(this);
}

void RProc::object_deleted()
{
    deleted = true;
    drain(evaluators_, [](REvaluator* evaluator) {
        evaluator->process_gone();
        evaluator->release_kernel_side();
    });
    drain(threads_, [](RThread* thread) { thread->release_kernel_side(); });
}

void RProc::release_kernel_side()
{
    dbkTrace("RProc::DbkRelease()");
    object_deleted();
    for (auto& [face, stub] : breakpoints_) {
        stub->proc = nullptr;
        stub->callback.reset();
        face->Release();
    }
    breakpoints_.clear();
    orbEvBkPt_ = nullptr;
    if (disasm_)
        disasm_->detach();
    disasm_ = nullptr;
    callback_.reset();
    client_ = nullptr;
    Release();
}

// ---- the connection -----------------------------------------------------------------------------------------

namespace {

// The call-backs that a server may send and that this client does not serve: each raises the kernel's assertion with
// the proxy operation that would serve it, and is left unanswered.
const char* unserved_callback(uint32_t code)
{
    switch (static_cast<RTrans>(code)) {
    case RTrans::SESSIONCLNT_EVALDLLHINST: return "DBK not implemented: DbkClntProxy::evalDllHInst_proxy";
    case RTrans::SESSIONCLNT_GETDBEVAL32: return "DBK not implemented: DbkClntProxy::getDbEval32_proxy";
    case RTrans::SESSIONCLNT_LOGFILEHANDLE: return "DBK not implemented: DbkClntProxy::logFileHandle_proxy";
    case RTrans::SESSIONCLNT_NTFYHOSTDISCONNECTED:
        return "DBK not implemented: DbkClntProxy::ntfyHostDisconnected_proxy";
    case RTrans::SESSIONCLNT_PROCSPAWN: return "DBK not implemented: DbkClntProxy::procSpawn_proxy";
    case RTrans::LINKUNITCLNT_COMPUNITENTRYPOINTINFO:
        return "DBK not implemented: LinkUnitClntProxy::compUnitEntryPointInfo_proxy";
    case RTrans::LINKUNITCLNT_NTFYCOMPUNITDELTA:
        return "DBK not implemented: LinkUnitClntProxy::ntfyCompUnitDelta_proxy";
    case RTrans::THREADCLNT_JAVAEVALUATEFCN: return "DBK not implemented: ThreadClntProxy::javaEvaluateFcn_proxy";
    case RTrans::THREADCLNT_SCOPEITER: return "DBK not implemented: ThreadClntProxy::scopeIter_proxy";
    case RTrans::THREADCLNT_VARINFOITER: return "DBK not implemented: ThreadClntProxy::varInfoIter_proxy";
    default: return nullptr;
    }
}

} // namespace

std::unique_ptr<RDbgClnt> RDbgClnt::connect(IDbkSessionClntOps* sessionOps, DbkHostId_t hostId, const std::string& host,
                                            uint16_t port, const std::string& password, ConnectionLimits limits,
                                            DbkRet_t* ret, platform::WindowHandle notifyWindow)
{
    const std::optional<uint32_t> address = resolve_ipv4(host);
    if (!address) {
        dbkTrace("unknown hostname %s\n", host.c_str());
        set_lost(ret);
        return nullptr;
    }
    std::string problem;
    auto connection = RPacketTransp::clntInit(*address, port, limits, &problem);
    if (!connection) {
        set_lost(ret);
        return nullptr;
    }
    std::unique_ptr<RDbgClnt> client(new RDbgClnt);
    client->sessionOps_ = sessionOps;
    client->hostId_ = hostId;
    client->hostName_ = host;
    client->address_ = *address;
    client->port_ = port;
    client->transp_ = std::move(connection);
    client->socket_ = client->transp_->socket();
    RDbgClnt* self = client.get();
    client->transp_->set_request_handler([self](const Received& request) { self->dispatch(request); });
    client->transp_->set_unknown_request_handler([](const PacketHeader& header) {
        if (const char* unserved = unserved_callback(header.code))
            dbkAssert(unserved, __FILE__, __LINE__);
    });
    client->sessionProxy_ = std::make_unique<DbkClntProxy>(*client);
    auto reply = client->ask(0, RP_Session_start_Rqst{.callback = client->sessionProxy_->id()});
    if (!reply) {
        set_lost(ret);
        return nullptr;
    }
    client->password_ = password;
    client->ownsWindow_ = notifyWindow == 0;
    client->window_ = notifyWindow ? notifyWindow
                                   : platform::create_window("RDbgClnt", host,
                                                             [self](platform::WindowHandle, uint32_t message,
                                                                    platform::WParam, platform::LParam event) {
                                                                 if (message != socketNotification)
                                                                     return platform::LResult{0};
                                                                 self->handleNotification(static_cast<uint32_t>(event));
                                                                 return platform::LResult{0};
                                                             });
    client->transp_->set_close_handler([self] {
        if (self->window_)
            platform::post_message(self->window_, socketNotification, static_cast<platform::WParam>(self->socket_),
                                   socketClose);
    });
    client->watcher_ =
        std::make_unique<SocketWatcher>(client->socket_, client->window_, socketNotification, socketRead);
    if (ret)
        *ret = DbkRet_t::ok();
    return client;
}

RDbgClnt::~RDbgClnt()
{
    watcher_.reset();
    if (connected())
        ask(0, RP_Session_destruct_Rqst{});
    if (transp_)
        transp_->set_close_handler({});
    for (RProc* proc : std::exchange(processes_, {}))
        proc->release_kernel_side();
    sessionProxy_.reset();
    if (window_ && ownsWindow_)
        platform::destroy_window(window_);
}

void RDbgClnt::handleAsyncInput()
{
    dbkTrace("RDbgClnt::handleAsyncInput()");
    if (transp_ && !transp_->closed())
        transp_->serve_available(Milliseconds{0});
}

void RDbgClnt::handleClose()
{
    dbkTrace("RDbgClnt::handleClose()");
    if (transp_)
        transp_->close();
    if (closeHandled_)
        return;
    closeHandled_ = true;
    watcher_.reset();
    for (RProc* proc : std::exchange(processes_, {})) {
        if (!proc->deleted)
            proc->handleLostConnection();
        proc->release_kernel_side();
    }
}

void RDbgClnt::dispatch(const Received& request)
{
    const PacketHeader& header = request.packet.header();
    ProxyObj* proxy = proxyObjMap_.find(header.objectId);
    // A call-back may only reach a live proxy of the type that it names; anything else is a broken server.
    bool fits = proxy && proxy->type() == static_cast<RObj>(header.objectType);
    if (!fits) {
        dbkTrace("call-back to unknown proxy %u of type %u", header.objectId, header.objectType);
        drop("call-back to an unknown proxy");
        return;
    }
    proxy->invoke(request);
}

std::unique_ptr<Received> RDbgClnt::send(const std::optional<Bytes>& request)
{
    if (!request) {
        dbkAssert("request does not fit its message", __FILE__, __LINE__);
        return nullptr;
    }
    if (!connected())
        return nullptr;
    auto reply = transp_->sendRqstAndWait(*request);
    // A call-back that the server sent right behind the reply came in the same read; the watcher, which only sees
    // the socket, would never announce it, and the server would wait for its answer while the client waits for it.
    if (transp_->has_buffered_input() && window_)
        platform::post_message(window_, socketNotification, static_cast<platform::WParam>(socket_), socketRead);
    return reply;
}

IDbkInspect* RDbgClnt::inspector_of_server_id(uint32_t serverId) const
{
    for (RProc* proc : processes_)
        if (RInspect* found = proc->inspector_of_server_id(serverId))
            return found;
    return nullptr;
}

RProc* RDbgClnt::process_of_server_id(uint32_t serverProcessId) const
{
    for (RProc* proc : processes_)
        if (proc->serverProcessId == serverProcessId && !proc->deleted)
            return proc;
    return nullptr;
}

void RDbgClnt::forget_process(RProc* proc)
{
    auto it = std::find(processes_.begin(), processes_.end(), proc);
    if (it == processes_.end())
        return;
    processes_.erase(it);
    proc->release_kernel_side();
}

HResult RDbgClnt::createProcess(DbkProcId_t* procId, IDbkProcClntOps* procOps, const char* path, const char* args,
                                const char* environment, const char* directory, IDbkProc** proc, DbkRet_t* ret)
{
    // The environment is a block of zero-ended texts ended by an empty one; it travels whole, as a text whose own
    // end is the block's last zero.
    std::optional<std::string_view> block;
    if (environment) {
        const char* end = environment;
        while (*end)
            end += std::strlen(end) + 1;
        block = std::string_view(environment, static_cast<size_t>(end - environment));
    }
    return start_process(RP_Session_createProcess_Rqst{.callback = {},
                                                       .hostId = 0,
                                                       .path = optional_text(path),
                                                       .arguments = optional_text(args),
                                                       .environment = block,
                                                       .directory = optional_text(directory)},
                         procOps, procId, proc, ret);
}

HResult RDbgClnt::attachProcess(DbkProcId_t* procId, IDbkProcClntOps* procOps, uint32_t osProcessId, IDbkProc** proc,
                                DbkRet_t* ret)
{
    return start_process(RP_Session_attachProcess_Rqst{.callback = {}, .hostId = 0, .osProcessId = osProcessId},
                         procOps, procId, proc, ret);
}

// The process proxy is listed first, so that call-backs for the process that come before the reply find it.
template <class Request>
HResult RDbgClnt::start_process(Request request, IDbkProcClntOps* procOps, DbkProcId_t* procId, IDbkProc** proc,
                                DbkRet_t* ret)
{
    if (proc)
        *proc = nullptr;
    if (!connected()) {
        set_lost(ret);
        return S_OK;
    }
    auto* started = new RProc(this, procOps);
    started->attached = Request::code == RTrans::SESSION_ATTACHPROCESS;
    processes_.push_back(started);
    request.callback = started->callback_id();
    return finish_start(started, ask(0, request), procId, proc, ret);
}

HResult RDbgClnt::finish_start(RProc* started, const std::optional<Answer<StartProcessReply>>& reply,
                               DbkProcId_t* procId, IDbkProc** proc, DbkRet_t* ret)
{
    DbkRet_t status = reply ? reply->ret : DbkRet_t::err(DbkErr::remoteConnection);
    if (reply && status.isOk()) {
        started->serverProcessId = reply->processId;
        if (started->server_id() == unknownServerId)
            status = DbkRet_t::err(DbkErr::remoteConnection);
    }
    if (!status.isOk()) {
        forget_process(started);
        if (ret)
            *ret = status;
        return S_OK;
    }
    if (procId)
        *procId = started->serverProcessId;
    if (proc)
        *proc = ComRef<IDbkProc>(started).detach();
    if (ret)
        *ret = status;
    return S_OK;
}

HResult RDbgClnt::enumerateOSProcs(uint32_t* count, DbkRet_t* ret)
{
    auto reply = ask(0, RP_Session_enumerateOSProcs_Rqst{});
    store(count, reply ? reply->value : 0);
    if (!reply) {
        set_lost(ret);
        return platform::E_FAIL;
    }
    return status_answer(reply, ret);
}

} // namespace qz::dbk::remote
