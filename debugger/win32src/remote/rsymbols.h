// The proxies of what a remote process knows of its code: its disassembly cursor, its evaluators and their link units.
#pragma once

#include "debugger/win32src/remote/rstub.h"

namespace qz::dbk::remote {

// The process's disassembly cursor on the server; only its moves travel.
class RDisasm final : public platform::ListedObject<IDbkDisasm> {
public:
    RDisasm(RProc* proc, uint32_t serverId) : proc_(proc), serverId_(serverId) {}
    platform::InterfaceIds interface_ids() const override
    {
        return platform::interface_list<platform::IID_IUnknown, IID_IDbkDisasm>;
    }
    void detach() { proc_ = nullptr; }

    template <class Request>
    HResult move(DbkAddr_t* address, const Request& request = {});

    HResult IsValid(uint32_t*) override { return not_implemented("RDisasm::IsValid"); }
    HResult GetXferAddr(DbkAddr_t*) override { return not_implemented("RDisasm::GetXferAddr"); }
    HResult GetNextAddr(DbkAddr_t* address) override { return move(address, RP_Disasm_GetNextAddr_Rqst{}); }
    HResult GetPrevAddr(uint32_t*, DbkAddr_t*) override { return not_implemented("RDisasm::GetPrevAddr"); }
    HResult GetNumArgs(uint32_t*) override { return not_implemented("RDisasm::GetNumArgs"); }
    HResult GetLength(uint32_t*) override { return not_implemented("RDisasm::GetLength"); }
    HResult IsConditional(uint32_t*) override { return not_implemented("RDisasm::IsConditional"); }
    HResult IsCallLike(uint32_t*) override { return not_implemented("RDisasm::IsCallLike"); }
    HResult GetPrefix(char*, uint32_t, const char**) override { return not_implemented("RDisasm::GetPrefix"); }
    HResult GetMnemonic(char*, uint32_t, const char**) override { return not_implemented("RDisasm::GetMnemonic"); }
    HResult GetArguments(char*, uint32_t, const char**) override { return not_implemented("RDisasm::GetArguments"); }
    HResult GetArgString(uint32_t, char*, uint32_t, const char**) override
    {
        return not_implemented("RDisasm::GetArgString");
    }
    HResult GetArgValue(uint32_t, uint32_t, uint32_t*) override { return not_implemented("RDisasm::GetArgValue"); }
    HResult GetMemoryOperand(DbkAddr_t*, uint32_t*, uint32_t*) override
    {
        return not_implemented("RDisasm::GetMemoryOperand");
    }
    HResult GetDisassemblyAt(DbkAddr_t, char*, uint32_t, const char**) override
    {
        return not_implemented("RDisasm::GetDisassemblyAt");
    }
    HResult ToNext(DbkAddr_t* address) override { return move(address, RP_Disasm_ToNext_Rqst{}); }
    HResult ToPrev(DbkAddr_t* address) override { return move(address, RP_Disasm_ToPrev_Rqst{}); }
    HResult ToTarget(DbkAddr_t* address) override { return move(address, RP_Disasm_ToTarget_Rqst{}); }
    HResult ToAddress(DbkAddr_t address, DbkAddr_t* decodedAt) override
    {
        return move(decodedAt, RP_Disasm_ToAddress_Rqst{.address = address});
    }
    HResult IsConditionTrue(uint32_t*) override { return not_implemented("RDisasm::IsConditionTrue"); }

private:
    RProc* proc_;
    uint32_t serverId_;
};

// A link unit (an executable or library) that a remote evaluator knows. Its file count, once asked, is kept, and so
// is each file's name once it has been asked for.
class RLinkUnit final : public platform::ListedObject<IDbkLinkUnit> {
public:
    RLinkUnit(RProc* proc, DbkLinkUnitId_t id);
    ~RLinkUnit() override;
    platform::InterfaceIds interface_ids() const override
    {
        return platform::interface_list<platform::IID_IUnknown, IID_IDbkLinkUnit>;
    }

    DbkLinkUnitId_t id() const { return id_; }
    uint32_t callback_id() const;
    IDbkLinkUnitClntOps* ops() const { return ops_.get(); }
    void set_ops(IDbkLinkUnitClntOps* ops) { ops_ = ComRef<IDbkLinkUnitClntOps>::adopt(ops); }
    void release_kernel_side();
    template <class Request>
    AnswerTo<Request> ask(const Request& request = {});

    HResult linkUnitId(DbkLinkUnitId_t* id) override
    {
        if (id)
            *id = id_;
        return S_OK;
    }
    HResult entryPoint(DbkTargetAddr* address) override
    {
        return word_answer(ask(RP_LinkUnit_entryPoint_Rqst{}), address);
    }
    HResult baseAddress(DbkTargetAddr* address) override
    {
        return word_answer(ask(RP_LinkUnit_baseAddress_Rqst{}), address);
    }
    HResult moduleName(const char** name) override
    {
        auto reply = ask(RP_LinkUnit_moduleName_Rqst{});
        moduleName_ = text_of(reply);
        if (name)
            *name = moduleName_.c_str();
        return result_of(reply);
    }
    HResult pathName(const char** path, uint32_t* fileTime) override
    {
        auto reply = ask(RP_LinkUnit_pathName_Rqst{});
        pathName_ = text_of(reply);
        if (path)
            *path = pathName_.c_str();
        store(fileTime, reply ? reply->value : 0);
        return result_of(reply);
    }
    HResult hasDbgInfo(uint32_t* flag) override { return word_answer(ask(RP_LinkUnit_hasDbgInfo_Rqst{}), flag); }
    HResult setClntOps(IDbkLinkUnitClntOps* clntOps) override
    {
        ops_ = ComRef<IDbkLinkUnitClntOps>(clntOps);
        return S_OK;
    }
    HResult getFuncEntryPoints(DbkRet_t* ret) override
    {
        return status_answer(ask(RP_LinkUnit_getFuncEntryPoints_Rqst{}), ret);
    }
    HResult getFileCnt(uint32_t* count) override
    {
        if (!fileNames_) {
            auto reply = ask(RP_LinkUnit_getFileCnt_Rqst{});
            if (!reply) {
                if (count)
                    *count = 0;
                return S_OK;
            }
            // The count sizes the cache: a server's count beyond any real program's is not believed.
            uint32_t files = std::min<uint32_t>(reply->value, 1u << 16);
            fileNames_.emplace(files);
        }
        if (count)
            *count = static_cast<uint32_t>(fileNames_->size());
        return S_OK;
    }
    HResult getFileName(uint32_t index, const char** name) override
    {
        bool cached = fileNames_ && index >= 1 && index <= fileNames_->size();
        if (cached && (*fileNames_)[index - 1]) {
            *name = (*fileNames_)[index - 1]->c_str();
            return S_OK;
        }
        auto reply = ask(RP_LinkUnit_getFileName_Rqst{.value = index});
        std::string text = text_of(reply);
        if (cached && reply) {
            (*fileNames_)[index - 1] = std::move(text);
            *name = (*fileNames_)[index - 1]->c_str();
        } else {
            uncachedName_ = std::move(text);
            *name = uncachedName_.c_str();
        }
        return result_of(reply);
    }
    HResult setFileName(uint32_t index, const char* name, DbkRet_t* ret) override
    {
        if (fileNames_ && index >= 1 && index <= fileNames_->size())
            (*fileNames_)[index - 1].reset();
        return status_answer(ask(RP_LinkUnit_setFileName_Rqst{.index = index, .name = optional_text(name)}), ret);
    }
    HResult getFileIndex(const char* name, uint32_t* index) override
    {
        return word_answer(ask(RP_LinkUnit_getFileIndex_Rqst{.name = optional_text(name)}), index);
    }
    HResult getCompUnitCnt(uint32_t* count, DbkRet_t* ret) override
    {
        auto reply = ask(RP_LinkUnit_getCompUnitCnt_Rqst{});
        store(count, reply ? reply->value : 0);
        return status_answer(reply, ret);
    }
    HResult getCompUnitNames(uint32_t firstIndex, DbkRet_t* ret) override
    {
        return status_answer(ask(RP_LinkUnit_getCompUnitNames_Rqst{.value = firstIndex}), ret);
    }
    HResult getCompUnitEntryPoints(uint32_t, DbkRet_t*) override
    {
        return not_implemented("RSymTab::getCompUnitEntryPoints");
    }

private:
    RProc* proc_;
    DbkLinkUnitId_t id_;
    uint32_t serverId_ = unknownServerId;
    ComRef<IDbkLinkUnitClntOps> ops_;
    std::unique_ptr<LinkUnitClntProxy> callback_;
    std::string moduleName_, pathName_, uncachedName_;
    std::optional<std::vector<std::optional<std::string>>> fileNames_; // by file index - 1
};

// An evaluator of the remote process, and the link units that it has announced.
class REvaluator final : public platform::ListedObject<IDbkEvaluator> {
public:
    REvaluator(RProc* proc, DbkEval kind);
    ~REvaluator() override;
    platform::InterfaceIds interface_ids() const override
    {
        return platform::interface_list<platform::IID_IUnknown, IID_IDbkEvaluator>;
    }

    DbkEval kind() const { return kind_; }
    uint32_t callback_id() const;
    IDbkEvaluatorClntOps* ops() const { return ops_.get(); }
    void set_ops(IDbkEvaluatorClntOps* ops) { ops_ = ComRef<IDbkEvaluatorClntOps>::adopt(ops); }
    uint32_t server_id();
    RLinkUnit* link_unit(DbkLinkUnitId_t id) const
    {
        return find_entry(linkUnits_, [id](RLinkUnit* unit) { return unit->id() == id; });
    }
    RLinkUnit* add_link_unit(DbkLinkUnitId_t id);
    bool remove_link_unit(DbkLinkUnitId_t id)
    {
        return remove_entry(
            linkUnits_, [id](RLinkUnit* unit) { return unit->id() == id; },
            [](RLinkUnit* unit) { unit->release_kernel_side(); });
    }
    // The process is gone: each link unit is announced removed and let go.
    void process_gone()
    {
        drain(linkUnits_, [this](RLinkUnit* unit) {
            if (ops_) {
                IDbkLinkUnitClntOps* ignored = nullptr;
                ops_->ntfyLinkUnitDelta(unit->id(), 0, 0, &ignored);
                if (ignored)
                    ignored->Release();
            }
            unit->release_kernel_side();
        });
    }
    void release_kernel_side();

    HResult evalTy(DbkEval* kind) override
    {
        if (kind)
            *kind = kind_;
        return S_OK;
    }
    HResult getLinkUnitIds(DbkLinkUnitId_t* ids, uint32_t capacity, uint32_t* count) override;
    HResult isClassDerived(const char* derived, const char* base, uint32_t* flag) override;

private:
    template <class Request>
    AnswerTo<Request> ask(const Request& request);

    RProc* proc_;
    DbkEval kind_;
    uint32_t serverId_ = unknownServerId;
    ComRef<IDbkEvaluatorClntOps> ops_;
    std::unique_ptr<EvaluatorClntProxy> callback_;
    std::vector<RLinkUnit*> linkUnits_; // kernel-side references
};

} // namespace qz::dbk::remote
