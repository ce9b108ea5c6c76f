// The requests to what a process holds: threads, their contexts and inspectors, evaluators, link units, the
// disassembly cursor and breakpoints.
#include "support/dbkserver/server_state.h"

#include <algorithm>
#include <cstring>

namespace qz::dbk::server {
namespace {

// The kernel answers for a frame only after the client has counted the frames of the thread's stop, and only for a
// frame of that count; a client may ask in any order, so the server counts them itself first, which collects the
// stack as it stands.
bool frame_is_on_stack(IDbkThread* thread, uint32_t frame)
{
    uint32_t count = 0;
    thread->getCallCount(&count);
    return frame >= 1 && frame <= count;
}

} // namespace

bool handle_thread(State& s, const Received& r)
{
    const RPacket& p = r.packet;
    IDbkThread* thread = s.threads.find(p.header().objectId);
    if (!thread)
        return false;
    auto answer = [&] { return RPacketRepl(p.header()); };
    DbkRet_t ret;
    HResult result = S_OK;
    auto status_reply = [&] { s.reply(answer().status(ret).result(result).finish()); };
    auto text_of = [&](size_t field, std::string& storage) -> const char* {
        auto text = p.text(field);
        storage = std::string(text.value_or(""));
        return text ? storage.c_str() : nullptr;
    };
    switch (p.code()) {
    case RTrans::THREAD_THREADSTATE: {
        DbkTState state = DbkTState::STOPPED;
        result = thread->threadState(&state);
        s.reply(answer().word(static_cast<uint32_t>(state)).result(result).finish());
        return true;
    }
    case RTrans::THREAD_WHYSTOPPEDMASK: {
        uint32_t mask = 0;
        result = thread->whyStoppedMask(&mask);
        s.reply(answer().word(mask).result(result).finish());
        return true;
    }
    case RTrans::THREAD_FAULTSTRING: {
        const char* text = nullptr;
        result = thread->faultString(&text);
        s.reply(answer().text(view(text)).result(result).finish());
        return true;
    }
    case RTrans::THREAD_THREADOSINFO: {
        DbkThreadOsInfo info{};
        result = thread->threadOsInfo(&info, &ret);
        DbkExceptionInfo exception = info.threadExceptInfo ? *info.threadExceptInfo : DbkExceptionInfo{};
        s.reply(answer()
                    .word(info.threadHandle)
                    .word(info.osThreadId)
                    .word(info.reserved1)
                    .word(info.reserved2)
                    .item(ByteSpan(encode_exception_info(exception)))
                    .word(info.reserved3)
                    .status(ret)
                    .result(result)
                    .finish());
        return true;
    }
    case RTrans::THREAD_STMTSTEP:
        result = thread->stmtStep(p.word(0), &ret);
        status_reply();
        return true;
    case RTrans::THREAD_STMTSTEPOVER:
        result = thread->stmtStepOver(p.word(0), &ret);
        status_reply();
        return true;
    case RTrans::THREAD_INSTRSTEP:
        result = thread->instrStep(&ret);
        status_reply();
        return true;
    case RTrans::THREAD_INSTRSTEPOVER:
        result = thread->instrStepOver(&ret);
        status_reply();
        return true;
    case RTrans::THREAD_RETURNFROMFUNCTION:
        result = thread->returnFromFunction(&ret);
        status_reply();
        return true;
    case RTrans::THREAD_GETCONTEXT: {
        ComRef<IDbkTContext> context;
        result = thread->getContext(context.receive());
        s.reply(answer().word(context ? s.contexts.add(context.get()) : 0xFFFFFFFF).word(0).finish());
        return true;
    }
    case RTrans::THREAD_EVALUATE: {
        std::string expression, format;
        uint32_t size = std::min<uint32_t>(p.word(1), 65536);
        std::string buffer(size + 1, '\0');
        uint32_t editable = 0, location = 0, valueSize = 0;
        int32_t value = 0;
        result = thread->evaluate(text_of(0, expression), buffer.data(), size, &editable, p.word(2), p.word(3),
                                  p.word(4), p.word(5), text_of(6, format), &location, &valueSize, &value, &ret);
        buffer.resize(std::strlen(buffer.c_str()));
        s.reply(answer()
                    .text(buffer)
                    .word(editable)
                    .word(location)
                    .word(valueSize)
                    .word(static_cast<uint32_t>(value))
                    .status(ret)
                    .result(result)
                    .finish());
        return true;
    }
    case RTrans::THREAD_MODIFY: {
        std::string expression;
        uint32_t size = std::min<uint32_t>(p.word(1), 65536);
        std::string buffer(size + 1, '\0');
        int32_t value = 0;
        result = thread->modify(text_of(0, expression), buffer.data(), size, &value, &ret);
        buffer.resize(std::strlen(buffer.c_str()));
        s.reply(answer().text(buffer).word(static_cast<uint32_t>(value)).status(ret).result(result).finish());
        return true;
    }
    case RTrans::THREAD_EVALCONDITION: {
        std::string expression;
        uint32_t size = std::min<uint32_t>(p.word(2), 65536);
        std::string buffer(size + 1, '\0');
        int32_t value = 0;
        result = thread->evalCondition(text_of(0, expression), buffer.data(), size, &value, &ret);
        s.reply(answer().word(static_cast<uint32_t>(value)).status(ret).result(result).finish());
        return true;
    }
    case RTrans::THREAD_GETCALLCOUNT: {
        uint32_t count = 0;
        result = thread->getCallCount(&count);
        s.reply(answer().word(count).result(result).finish());
        return true;
    }
    case RTrans::THREAD_GETCALLHEADER: {
        if (!frame_is_on_stack(thread, p.word(0)))
            return false;
        // The kernel takes a buffer of at least one byte, whatever the client says its own holds.
        uint32_t size = std::clamp<uint32_t>(p.word(1), 1, 65536);
        std::string header(size + 1, '\0');
        result = thread->getCallHeader(p.word(0), header.data(), size);
        header.resize(std::strlen(header.c_str()));
        s.reply(answer().text(header).result(result).finish());
        return true;
    }
    case RTrans::THREAD_GETCALLPOS: {
        if (!frame_is_on_stack(thread, p.word(0)))
            return false;
        DbkCodePos start{}, end{}, position{};
        uint32_t flags = 0;
        result = thread->getCallPos(p.word(0), &start, &end, &flags, &position);
        PacketWriter writer = answer();
        for (const DbkCodePos& pos : {start, end}) {
            writer.word(pos.fileIndex).word(pos.line).word(pos.linkUnitId);
        }
        writer.word(flags).word(position.fileIndex).word(position.line).word(position.linkUnitId);
        s.reply(writer.result(result).finish());
        return true;
    }
    case RTrans::THREAD_NEWINSP:
    case RTrans::THREAD_NEWINSPLOCALS:
    case RTrans::THREAD_SUBINSP: {
        ComRef<IDbkInspect> inspector;
        if (p.code() == RTrans::THREAD_SUBINSP) {
            // The id of none stands for no parent. A parent is one of this thread's own: the kernel takes the
            // parent's evaluator as it is, and another thread's may have gone with its process.
            IDbkInspect* parent = s.inspectors.find(p.word(0));
            if (!parent && p.word(0) != 0xFFFFFFFF)
                return false;
            const auto owner = s.inspectorThreads.find(p.word(0));
            if (parent && (owner == s.inspectorThreads.end() || owner->second != thread))
                return false;
            result = thread->subInsp(parent, p.word(1), p.word(2), inspector.receive());
        } else {
            bool locals = p.code() == RTrans::THREAD_NEWINSPLOCALS;
            std::string expression;
            auto item = p.item(locals ? 0 : 1);
            DbkCodePos position = item && item->size() == 12 ? decode_position(*item) : DbkCodePos{};
            const DbkCodePos* where = item ? &position : nullptr;
            result = locals ? thread->newInspLocals(where, p.word(1), inspector.receive())
                            : thread->newInsp(text_of(0, expression), where, p.word(2), inspector.receive());
        }
        const uint32_t id = inspector ? s.inspectors.add(inspector.get()) : 0xFFFFFFFF;
        if (inspector)
            s.inspectorThreads[id] = thread;
        s.reply(answer().word(id).result(result).finish());
        return true;
    }
    case RTrans::THREAD_GETINTERPTHREAD:
    case RTrans::THREAD_GETINTERPHOSTTHREAD: {
        ComRef<IDbkThread> other;
        result = p.code() == RTrans::THREAD_GETINTERPTHREAD ? thread->getInterpThread(other.receive())
                                                            : thread->getInterpHostThread(other.receive());
        s.reply(answer().word(s.thread_id(other.get())).result(result).finish());
        return true;
    }
    case RTrans::THREAD_DELINSP: {
        IDbkInspect* inspector = s.inspectors.find(p.word(0));
        if (!inspector)
            return false;
        result = thread->delInsp(inspector);
        s.inspectors.drop(p.word(0));
        s.reply(answer().result(result).finish());
        return true;
    }
    default: return false;
    }
}

bool handle_inspector(State& s, const Received& r)
{
    const RPacket& p = r.packet;
    IDbkInspect* inspector = s.inspectors.find(p.header().objectId);
    if (!inspector)
        return false;
    auto answer = [&] { return RPacketRepl(p.header()); };
    HResult result = S_OK;
    uint32_t value = 0;
    const char* text = nullptr;
    using Word = HResult (IDbkInspect::*)(uint32_t*);
    using Text = HResult (IDbkInspect::*)(const char**);
    auto word_reply = [&](Word operation) {
        result = (inspector->*operation)(&value);
        s.reply(answer().word(value).result(result).finish());
        return true;
    };
    auto text_reply = [&](Text operation) {
        result = (inspector->*operation)(&text);
        s.reply(answer().text(view(text)).result(result).finish());
        return true;
    };
    switch (p.code()) {
    case RTrans::INSPECT_RESULTSAVAILABLE: return word_reply(&IDbkInspect::resultsAvailable);
    case RTrans::INSPECT_INSPKIND: return word_reply(&IDbkInspect::inspkind);
    case RTrans::INSPECT_FLAGS: return word_reply(&IDbkInspect::flags);
    case RTrans::INSPECT_MEMBERCOUNT: return word_reply(&IDbkInspect::memberCount);
    case RTrans::INSPECT_PROPERTYCOUNT: return word_reply(&IDbkInspect::propertyCount);
    case RTrans::INSPECT_METHODCOUNT: return word_reply(&IDbkInspect::methodCount);
    case RTrans::INSPECT_ADDRESS: return word_reply(&IDbkInspect::address);
    case RTrans::INSPECT_INSPECTRANGESTARTINDEX: return word_reply(&IDbkInspect::inspectRangeStartIndex);
    case RTrans::INSPECT_INSPRC: return word_reply(&IDbkInspect::inspRc);
    case RTrans::INSPECT_REFRESHINSPECTOR: return word_reply(&IDbkInspect::refreshInspector);
    case RTrans::INSPECT_VERIFYINSPECTOR: return word_reply(&IDbkInspect::verifyInspector);
    case RTrans::INSPECT_TITLELINE: return text_reply(&IDbkInspect::titleLine);
    case RTrans::INSPECT_TYPENAME: return text_reply(&IDbkInspect::typeName);
    case RTrans::INSPECT_VALUE: return text_reply(&IDbkInspect::value);
    case RTrans::INSPECT_ORIGINALSTRING: return text_reply(&IDbkInspect::originalString);
    case RTrans::INSPECT_ERRSTR: return text_reply(&IDbkInspect::errStr);
    case RTrans::INSPECT_SETDISPLAYFLAGS:
        result = inspector->setDisplayFlags(p.word(0), &value);
        s.reply(answer().word(value).result(result).finish());
        return true;
    case RTrans::INSPECT_SETINSPECTRANGE:
        result = inspector->setInspectRange(p.word(0), p.word(1));
        s.reply(answer().result(result).finish());
        return true;
    case RTrans::INSPECT_OBJECTSOURCEPOS: {
        DbkCodePos position{};
        result = inspector->objectSourcePos(&position);
        s.reply(
            answer().word(position.fileIndex).word(position.line).word(position.linkUnitId).result(result).finish());
        return true;
    }
    case RTrans::INSPECT_GETMEMBER:
    case RTrans::INSPECT_GETPROPERTY:
    case RTrans::INSPECT_GETMETH: {
        const char* texts[3] = {};
        uint32_t words[5] = {};
        if (p.code() == RTrans::INSPECT_GETMEMBER)
            result = inspector->getMember(p.word(0), &texts[0], &texts[1], &texts[2], &words[0], &words[1], &words[2],
                                          &words[3], &words[4]);
        else if (p.code() == RTrans::INSPECT_GETPROPERTY)
            result =
                inspector->getProperty(p.word(0), &texts[0], &texts[1], &texts[2], &words[0], &words[1], &words[2]);
        else
            result = inspector->getMeth(p.word(0), &texts[0], &texts[1], &texts[2], &words[0], &words[1], &words[2]);
        PacketWriter writer = answer();
        writer.text(view(texts[0])).text(view(texts[1])).text(view(texts[2]));
        size_t count = p.code() == RTrans::INSPECT_GETMEMBER ? 5 : 3;
        for (size_t i = 0; i < count; ++i)
            writer.word(words[i]);
        s.reply(writer.result(result).finish());
        return true;
    }
    case RTrans::INSPECT_CHANGEINSPECTVALUE:
    case RTrans::INSPECT_CHANGEPROPERTYVALUE: {
        std::string storage(p.text(1).value_or(""));
        const char* newText = p.text(1) ? storage.c_str() : nullptr;
        DbkRet_t ret;
        result = p.code() == RTrans::INSPECT_CHANGEINSPECTVALUE
                     ? inspector->changeInspectValue(p.word(0), newText, &value, &ret)
                     : inspector->changePropertyValue(p.word(0), newText, &value, &ret);
        s.reply(answer().word(value).status(ret).result(result).finish());
        return true;
    }
    default: return false;
    }
}

bool handle_evaluator(State& s, const Received& r)
{
    const RPacket& p = r.packet;
    IDbkEvaluator* evaluator = s.evaluators.find(p.header().objectId);
    if (!evaluator)
        return false;
    auto answer = [&] { return RPacketRepl(p.header()); };
    switch (p.code()) {
    case RTrans::EVALUATOR_GETLINKUNITIDS: {
        uint32_t capacity = std::min<uint32_t>(p.word(0), 65536);
        std::vector<DbkLinkUnitId_t> ids(capacity);
        uint32_t count = 0;
        HResult result = evaluator->getLinkUnitIds(ids.data(), capacity, &count);
        count = std::min(count, capacity);
        s.reply(answer()
                    .word(count)
                    .item(ByteSpan(reinterpret_cast<const uint8_t*>(ids.data()), count * 4))
                    .word(count)
                    .result(result)
                    .finish());
        return true;
    }
    case RTrans::EVALUATOR_ISCLASSDERIVED: {
        std::string derived(p.text(0).value_or("")), base(p.text(1).value_or(""));
        uint32_t flag = 0;
        HResult result = evaluator->isClassDerived(derived.c_str(), base.c_str(), &flag);
        s.reply(answer().word(flag).result(result).finish());
        return true;
    }
    default: return false;
    }
}

bool handle_link_unit(State& s, const Received& r)
{
    const RPacket& p = r.packet;
    IDbkLinkUnit* unit = s.linkUnits.find(p.header().objectId);
    if (!unit)
        return false;
    auto answer = [&] { return RPacketRepl(p.header()); };
    HResult result = S_OK;
    uint32_t value = 0;
    const char* text = nullptr;
    DbkRet_t ret;
    switch (p.code()) {
    case RTrans::LINKUNIT_ENTRYPOINT: result = unit->entryPoint(&value); break;
    case RTrans::LINKUNIT_BASEADDRESS: result = unit->baseAddress(&value); break;
    case RTrans::LINKUNIT_HASDBGINFO: result = unit->hasDbgInfo(&value); break;
    case RTrans::LINKUNIT_GETFILECNT: result = unit->getFileCnt(&value); break;
    case RTrans::LINKUNIT_GETFILEINDEX: {
        std::string name(p.text(0).value_or(""));
        result = unit->getFileIndex(name.c_str(), &value);
        break;
    }
    case RTrans::LINKUNIT_MODULENAME:
    case RTrans::LINKUNIT_GETFILENAME:
        result =
            p.code() == RTrans::LINKUNIT_MODULENAME ? unit->moduleName(&text) : unit->getFileName(p.word(0), &text);
        s.reply(answer().text(view(text)).result(result).finish());
        return true;
    case RTrans::LINKUNIT_PATHNAME:
        result = unit->pathName(&text, &value);
        s.reply(answer().text(view(text)).word(value).result(result).finish());
        return true;
    case RTrans::LINKUNIT_GETFUNCENTRYPOINTS:
    case RTrans::LINKUNIT_GETCOMPUNITNAMES:
    case RTrans::LINKUNIT_SETFILENAME: {
        std::string name(p.code() == RTrans::LINKUNIT_SETFILENAME ? p.text(1).value_or("") : "");
        if (p.code() == RTrans::LINKUNIT_GETFUNCENTRYPOINTS)
            result = unit->getFuncEntryPoints(&ret);
        else if (p.code() == RTrans::LINKUNIT_GETCOMPUNITNAMES)
            result = unit->getCompUnitNames(p.word(0), &ret);
        else
            result = unit->setFileName(p.word(0), name.c_str(), &ret);
        s.reply(answer().status(ret).result(result).finish());
        return true;
    }
    case RTrans::LINKUNIT_GETCOMPUNITCNT:
        result = unit->getCompUnitCnt(&value, &ret);
        s.reply(answer().word(value).status(ret).result(result).finish());
        return true;
    default: return false;
    }
    s.reply(answer().word(value).result(result).finish());
    return true;
}

bool handle_disasm(State& s, const Received& r)
{
    const RPacket& p = r.packet;
    IDbkDisasm* disasm = s.disasms.find(p.header().objectId);
    if (!disasm)
        return false;
    DbkAddr_t address{};
    HResult result = S_OK;
    switch (p.code()) {
    case RTrans::DISASM_GETNEXTADDR: result = disasm->GetNextAddr(&address); break;
    case RTrans::DISASM_TONEXT: result = disasm->ToNext(&address); break;
    case RTrans::DISASM_TOPREV: result = disasm->ToPrev(&address); break;
    case RTrans::DISASM_TOTARGET: result = disasm->ToTarget(&address); break;
    case RTrans::DISASM_TOADDRESS: result = disasm->ToAddress(DbkAddr_t{p.word(0), p.word(1)}, &address); break;
    default: return false;
    }
    s.reply(RPacketRepl(p.header()).word(address.offset).word(address.kindAndSelector).result(result).finish());
    return true;
}

bool handle_context(State& s, const Received& r)
{
    const RPacket& p = r.packet;
    IDbkTContext* context = s.contexts.find(p.header().objectId);
    if (!context || p.code() != RTrans::TCONTEXT_REGS)
        return false;
    const DbkRegisterBlock* block = nullptr;
    HResult result = context->regs(&block);
    s.reply(RPacketRepl(p.header())
                .item(ByteSpan(encode_registers(block ? *block : DbkRegisterBlock{})))
                .result(result)
                .finish());
    return true;
}

bool handle_breakpoint(State& s, const Received& r)
{
    const RPacket& p = r.packet;
    uint32_t id = p.header().objectId;
    if (id >= s.breakpoints.size() || !s.breakpoints[id].base)
        return false;
    BreakpointEntry& entry = s.breakpoints[id];
    IDbkBkPt* bkPt = entry.base.get();
    auto answer = [&] { return RPacketRepl(p.header()); };
    DbkRet_t ret;
    HResult result = S_OK;
    uint32_t a = 0, b = 0, c = 0;
    switch (p.code()) {
    case RTrans::SRCBKPT_GETFLAGS:
    case RTrans::ADDRBKPT_GETFLAGS:
    case RTrans::ORBEVBKPT_GETFLAGS:
        result = bkPt->getFlags(&a, &b, &c);
        s.reply(answer().word(a).word(b).word(c).result(result).finish());
        return true;
    case RTrans::ADDRBKPT_OCCURINFO:
        if (!entry.address)
            return false;
        result = entry.address->occurInfo(&a, &b, &c);
        s.reply(answer().word(a).word(b).word(c).result(result).finish());
        return true;
    case RTrans::SRCBKPT_SETOPT:
    case RTrans::ADDRBKPT_SETOPT:
    case RTrans::ORBEVBKPT_SETOPT:
        result = bkPt->setOpt(p.word(0), &ret);
        s.reply(answer().status(ret).result(result).finish());
        return true;
    case RTrans::SRCBKPT_SETENABLE:
    case RTrans::ADDRBKPT_SETENABLE:
    case RTrans::ORBEVBKPT_SETENABLE:
        result = bkPt->setEnable(p.word(0), &ret);
        s.reply(answer().status(ret).result(result).finish());
        return true;
    case RTrans::SRCBKPT_ISVERIFIED:
    case RTrans::ADDRBKPT_ISVERIFIED:
    case RTrans::ORBEVBKPT_ISVERIFIED:
        result = bkPt->isVerified(&a);
        s.reply(answer().word(a).result(result).finish());
        return true;
    case RTrans::SRCBKPT_ISINVALID:
    case RTrans::ADDRBKPT_ISINVALID:
    case RTrans::ORBEVBKPT_ISINVALID:
        result = bkPt->isInvalid(&a);
        s.reply(answer().word(a).result(result).finish());
        return true;
    case RTrans::ORBEVBKPT_OCCURINFO: {
        if (!entry.orb)
            return false;
        DbkOrbEvent event;
        result = entry.orb->occurInfo(&event, &ret);
        // A text is an address of this process, which means nothing to the client: it goes as 0.
        uint32_t texts = orbEventTextWords(event.kind);
        PacketWriter writer = answer();
        writer.word(event.kind).word(event.osProcessId).word(event.osThreadId);
        for (int n = DbkOrbEvent::firstWord; n < DbkOrbEvent::firstWord + DbkOrbEvent::wordCount; ++n)
            writer.word(texts & (1u << n) ? 0 : event.word(n).number);
        s.reply(writer.status(ret).result(result).finish());
        return true;
    }
    case RTrans::SRCBKPT_NLOCATIONS:
        if (!entry.source)
            return false;
        result = entry.source->nLocations(&a);
        s.reply(answer().word(a).result(result).finish());
        return true;
    case RTrans::SRCBKPT_GETLOCS: {
        if (!entry.source)
            return false;
        uint32_t capacity = std::min<uint32_t>(p.word(0), 65536);
        std::vector<DbkTargetAddr> locations(capacity);
        uint32_t count = 0;
        result = entry.source->getLocs(locations.data(), capacity, &count);
        count = std::min(count, capacity);
        s.reply(answer()
                    .word(count)
                    .item(ByteSpan(reinterpret_cast<const uint8_t*>(locations.data()), count * 4))
                    .word(count)
                    .result(result)
                    .finish());
        return true;
    }
    default: return false;
    }
}

} // namespace qz::dbk::server
