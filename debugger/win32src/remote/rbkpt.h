// The proxies of a remote process's source and address breakpoints, each with the call-back face through which the
// server reaches the client's breakpoint call-back object.
#pragma once

#include "debugger/win32src/remote/rstub.h"

namespace qz::dbk::remote {

// The two kinds of breakpoint that a remote process places, with the codes of their operations.
struct BkPtCodes {
    RObj object;
    RObj callbackType;
    RTrans getFlags, setOpt, setEnable, isVerified, isInvalid;
};
inline constexpr BkPtCodes addrBkPtCodes{RObj::ADDRBKPT,
                                         RObj::BKPTCLNT,
                                         RTrans::ADDRBKPT_GETFLAGS,
                                         RTrans::ADDRBKPT_SETOPT,
                                         RTrans::ADDRBKPT_SETENABLE,
                                         RTrans::ADDRBKPT_ISVERIFIED,
                                         RTrans::ADDRBKPT_ISINVALID};
inline constexpr BkPtCodes srcBkPtCodes{RObj::SRCBKPT,
                                        RObj::SRCBKPTCLNT,
                                        RTrans::SRCBKPT_GETFLAGS,
                                        RTrans::SRCBKPT_SETOPT,
                                        RTrans::SRCBKPT_SETENABLE,
                                        RTrans::SRCBKPT_ISVERIFIED,
                                        RTrans::SRCBKPT_ISINVALID};

inline constexpr BkPtCodes orbEvBkPtCodes{RObj::ORBEVBKPT,
                                          RObj::ORBEVBKPTCLNT,
                                          RTrans::ORBEVBKPT_GETFLAGS,
                                          RTrans::ORBEVBKPT_SETOPT,
                                          RTrans::ORBEVBKPT_SETENABLE,
                                          RTrans::ORBEVBKPT_ISVERIFIED,
                                          RTrans::ORBEVBKPT_ISINVALID};

class BkPtClntProxy;

// What both breakpoint proxies share: the server id, the owner, the client's call-back object and the call-back face.
class RStub {
public:
    virtual ~RStub() = default;
    uint32_t serverId = unknownServerId;
    RProc* proc = nullptr;
    ComRef<IDbkBkPtClntOps> ops;
    IDbkSrcBkPtClntOps* srcOps = nullptr; // the same object, for a source breakpoint
    std::unique_ptr<BkPtClntProxy> callback;
};

template <class Face, const BkPtCodes& codes>
class RBkPt : public Face, public RStub, public platform::ReferenceCounted {
public:
    QZ_REMOTE_COM(Face, &IID_IDbkBkPt, own_iid())

    static const Guid* own_iid()
    {
        if constexpr (std::is_same_v<Face, IDbkSrcBkPt>)
            return &IID_IDbkSrcBkPt;
        else if constexpr (std::is_same_v<Face, IDbkOrbEvBkPt>)
            return &IID_IDbkOrbEvBkPt;
        else
            return &IID_IDbkAddrBkPt;
    }

    std::unique_ptr<Received> ask(RTrans code, const std::function<void(PacketWriter&)>& fill = {});
    HResult ask_word(RTrans code, uint32_t* out) { return word_answer(ask(code).get(), out); }
    HResult three_words(RTrans code, uint32_t* a, uint32_t* b, uint32_t* c)
    {
        auto reply = ask(code);
        uint32_t* outs[] = {a, b, c};
        for (size_t i = 0; i < 3; ++i)
            if (outs[i])
                *outs[i] = reply ? reply->packet.word(i) : 0;
        return reply ? reply->packet.result() : S_OK;
    }
    HResult with_status(RTrans code, uint32_t argument, DbkRet_t* ret)
    {
        return status_answer(ask(code, [&](PacketWriter& w) { w.word(argument); }).get(), ret);
    }

    HResult getFlags(uint32_t* flags, uint32_t* options, uint32_t* word3) override
    {
        return three_words(codes.getFlags, flags, options, word3);
    }
    HResult setOpt(uint32_t option, DbkRet_t* ret) override { return with_status(codes.setOpt, option, ret); }
    HResult setEnable(uint32_t enable, DbkRet_t* ret) override { return with_status(codes.setEnable, enable, ret); }
    HResult isVerified(uint32_t* flag) override { return ask_word(codes.isVerified, flag); }
    HResult isInvalid(uint32_t* flag) override { return ask_word(codes.isInvalid, flag); }
};

class RAddrBkPt final : public RBkPt<IDbkAddrBkPt, addrBkPtCodes> {
public:
    HResult occurInfo(uint32_t* a, uint32_t* b, uint32_t* c) override
    {
        return three_words(RTrans::ADDRBKPT_OCCURINFO, a, b, c);
    }
};

class RSrcBkPt final : public RBkPt<IDbkSrcBkPt, srcBkPtCodes> {
public:
    HResult nLocations(uint32_t* count) override { return ask_word(RTrans::SRCBKPT_NLOCATIONS, count); }
    HResult getLocs(DbkTargetAddr* locations, uint32_t capacity, uint32_t* count) override
    {
        auto reply = ask(RTrans::SRCBKPT_GETLOCS, [&](PacketWriter& w) { w.word(capacity); });
        std::optional<ArrayAnswer> answer;
        if (reply && locations)
            answer = copy_word_array(reply->packet, std::span<uint32_t>(locations, capacity));
        else if (reply)
            answer = copy_word_array(reply->packet, {});
        if (count)
            *count = answer ? answer->copied : 0;
        return reply ? reply->packet.result() : S_OK;
    }
};

// The process's one ORB event breakpoint. Its last event comes without its texts: the record travels as words, and
// a text word of the server's is an address there, which is not followed here.
class ROrbEvBkPt final : public RBkPt<IDbkOrbEvBkPt, orbEvBkPtCodes> {
public:
    HResult occurInfo(DbkOrbEvent* event, DbkRet_t* ret) override
    {
        auto reply = ask(RTrans::ORBEVBKPT_OCCURINFO);
        if (event) {
            *event = DbkOrbEvent{};
            if (reply) {
                const RPacket& p = reply->packet;
                event->kind = p.word(0);
                event->osProcessId = p.word(1);
                event->osThreadId = p.word(2);
                uint32_t texts = orbEventTextWords(event->kind);
                for (int n = DbkOrbEvent::firstWord; n < DbkOrbEvent::firstWord + DbkOrbEvent::wordCount; ++n)
                    if (!(texts & (1u << n)))
                        event->word(n).number = p.word(static_cast<size_t>(n));
            }
        }
        return status_answer(reply.get(), ret, 10);
    }
};

} // namespace qz::dbk::remote
