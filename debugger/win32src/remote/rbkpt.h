// The proxies of a remote process's source and address breakpoints, each with the call-back face through which the
// server reaches the client's breakpoint call-back object.
#pragma once

#include "debugger/win32src/remote/rstub.h"

namespace qz::dbk::remote {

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

template <class Face, class Messages>
class RBkPt : public platform::ListedObject<Face>, public RStub {
public:
    static constexpr const Guid& own_iid()
    {
        if constexpr (std::is_same_v<Face, IDbkSrcBkPt>)
            return IID_IDbkSrcBkPt;
        else if constexpr (std::is_same_v<Face, IDbkOrbEvBkPt>)
            return IID_IDbkOrbEvBkPt;
        else
            return IID_IDbkAddrBkPt;
    }
    // A breakpoint answers its base interface too.
    platform::InterfaceIds interface_ids() const override
    {
        return platform::interface_list<platform::IID_IUnknown, IID_IDbkBkPt, own_iid()>;
    }

    template <class Request>
    AnswerTo<Request> ask(const Request& request = {});
    template <class Request>
    HResult three_words(uint32_t* first, uint32_t* second, uint32_t* third)
    {
        auto reply = ask(Request{});
        for (auto [out, value] :
             {std::pair{first, &ThreeWordsReply::first}, std::pair{second, &ThreeWordsReply::second},
              std::pair{third, &ThreeWordsReply::third}})
            if (out)
                *out = reply ? (*reply).*value : 0;
        return result_of(reply);
    }

    HResult getFlags(uint32_t* flags, uint32_t* options, uint32_t* word3) override
    {
        return three_words<typename Messages::getFlags>(flags, options, word3);
    }
    HResult setOpt(uint32_t option, DbkRet_t* ret) override
    {
        return status_answer(ask(typename Messages::setOpt{.value = option}), ret);
    }
    HResult setEnable(uint32_t enable, DbkRet_t* ret) override
    {
        return status_answer(ask(typename Messages::setEnable{.value = enable}), ret);
    }
    HResult isVerified(uint32_t* flag) override { return word_answer(ask(typename Messages::isVerified{}), flag); }
    HResult isInvalid(uint32_t* flag) override { return word_answer(ask(typename Messages::isInvalid{}), flag); }
};

class RAddrBkPt final : public RBkPt<IDbkAddrBkPt, AddrBkPtMessages> {
public:
    HResult occurInfo(uint32_t* a, uint32_t* b, uint32_t* c) override
    {
        return three_words<RP_AddrBkPt_occurInfo_Rqst>(a, b, c);
    }
};

class RSrcBkPt final : public RBkPt<IDbkSrcBkPt, SrcBkPtMessages> {
public:
    HResult nLocations(uint32_t* count) override { return word_answer(ask(RP_SrcBkPt_nLocations_Rqst{}), count); }
    HResult getLocs(DbkTargetAddr* locations, uint32_t capacity, uint32_t* count) override
    {
        auto reply = ask(RP_SrcBkPt_getLocs_Rqst{.value = capacity});
        std::optional<ArrayAnswer> answer;
        if (reply)
            answer =
                copy_word_array(reply->count, reply->words, std::span<uint32_t>(locations, locations ? capacity : 0));
        if (count)
            *count = answer ? answer->copied : 0;
        return result_of(reply);
    }
};

// The process's one ORB event breakpoint. Its last event comes without its texts: the record travels as words, and
// a text word of the server's is an address there, which is not followed here.
class ROrbEvBkPt final : public RBkPt<IDbkOrbEvBkPt, OrbEvBkPtMessages> {
public:
    HResult occurInfo(DbkOrbEvent* event, DbkRet_t* ret) override
    {
        auto reply = ask(RP_OrbEvBkPt_occurInfo_Rqst{});
        if (event) {
            *event = reply ? orb_event_of_words(reply->event) : DbkOrbEvent{};
        }
        return status_answer(reply, ret);
    }
};

} // namespace qz::dbk::remote
