// Every message of the remote debugging protocol, declared once: the fields of its request and of its reply in the
// order in which they travel. Both ends write and read each message from these structs (the client in its proxies,
// the server in its request table and its call-back objects), and the layouts that a packet is checked against are
// derived from them.
//
// Each message is named after the interface and the operation that it carries, with _Rqst and _Repl for its two
// directions. A request of the client carries the operation's inputs, its reply the outputs and last the operation's
// own return value; a call-back of the server the other way round. Replies of one shape share a struct, and so do
// requests of one shape, as templates on the code.
#pragma once

#include "debugger/win32src/remote/rfields.h"

namespace qz::dbk::remote {

// ---- shapes of replies ------------------------------------------------------------------------------------------

struct ResultReply {
    HResult result = 0;
    QZ_FIELDS(result)
};

struct WordReply {
    uint32_t value = 0;
    HResult result = 0;
    QZ_FIELDS(value, result)
};

struct StatusReply {
    DbkRet_t ret;
    HResult result = 0;
    QZ_FIELDS(ret, result)
};

struct WordStatusReply {
    uint32_t value = 0;
    DbkRet_t ret;
    HResult result = 0;
    QZ_FIELDS(value, ret, result)
};

struct TextReply {
    Text text;
    HResult result = 0;
    QZ_FIELDS(text, result)
};

struct TextWordReply {
    Text text;
    uint32_t value = 0;
    HResult result = 0;
    QZ_FIELDS(text, value, result)
};

// The three words of a breakpoint's getFlags or occurInfo.
struct ThreeWordsReply {
    uint32_t first = 0;
    uint32_t second = 0;
    uint32_t third = 0;
    HResult result = 0;
    QZ_FIELDS(first, second, third, result)
};

// Where a disassembly cursor moved to.
struct AddressReply {
    DbkAddr_t address;
    HResult result = 0;
    QZ_FIELDS(address, result)
};

// An object that the operation made or found on the server, by its id there.
struct ObjectReply {
    ServerId object;
    HResult result = 0;
    QZ_FIELDS(object, result)
};

// The server id of an object that the client names by an id of its own; the second word is not read.
struct ServerIdReply {
    ServerId object;
    uint32_t unused = 0;
    QZ_FIELDS(object, unused)
};

// An array of words in an item: the count that the server reports, the words, and how many it sent.
struct ArrayReply {
    uint32_t count = 0;
    Buffer words;
    uint32_t copied = 0;
    HResult result = 0;
    QZ_FIELDS(count, words, copied, result)
};

// The call-back proxy that the client made for an object that the server announced.
struct ProxyReply {
    ProxyId proxy;
    HResult result = 0;
    QZ_FIELDS(proxy, result)
};

// ---- shapes of requests -----------------------------------------------------------------------------------------

template <RTrans C, RObj O, class R, Sender S = Sender::client>
struct NoFieldsRequest {
    QZ_REQUEST_OF(C, O, S, R)
    QZ_FIELDS()
};

template <RTrans C, RObj O, class R, Sender S = Sender::client>
struct WordRequest {
    QZ_REQUEST_OF(C, O, S, R)
    uint32_t value = 0;
    QZ_FIELDS(value)
};

// A breakpoint call-back's onVerified.
template <RTrans C, RObj O>
struct OnVerifiedRequest {
    QZ_REQUEST_OF(C, O, Sender::server, ResultReply)
    uint32_t isVerified = 0;
    uint32_t isInvalid = 0;
    QZ_FIELDS(isVerified, isInvalid)
};

// A breakpoint call-back's whenOccurs: the address and the thread that hit it; the answer says whether to stop.
template <RTrans C, RObj O>
struct WhenOccursRequest {
    QZ_REQUEST_OF(C, O, Sender::server, WordReply)
    uint32_t address = 0;
    ServerId thread;
    QZ_FIELDS(address, thread)
};

// A new value for an inspector's member (changeInspectValue) or property (changePropertyValue).
template <RTrans C>
struct ChangeValueRequest {
    QZ_REQUEST_OF(C, RObj::INSPECT, Sender::client, WordStatusReply)
    uint32_t index = 0;
    Text text;
    QZ_FIELDS(index, text)
};

// A text that the server finds for an address: getNearestSymName, getLinkName.
template <RTrans C>
struct NameOfAddressRequest {
    QZ_REQUEST_OF(C, RObj::PROC, Sender::client, TextWordReply)
    uint32_t address = 0;
    uint32_t bufferSize = 0;
    QZ_FIELDS(address, bufferSize)
};

// A link unit's call-back about one of its compilation units or entry points.
template <RTrans C>
struct UnitInfoRequest {
    QZ_REQUEST_OF(C, RObj::LINKUNITCLNT, Sender::server, WordReply)
    Text name;
    uint32_t value2 = 0;
    uint32_t value3 = 0;
    uint32_t value4 = 0;
    QZ_FIELDS(name, value2, value3, value4)
};

// A member, property or method of an inspector: three texts, then words.
template <size_t words>
struct InspectItemReply {
    Text name;
    Text typeName;
    Text value;
    Words<words> values{};
    HResult result = 0;
    QZ_FIELDS(name, typeName, value, values, result)
};

#define QZ_MESSAGE(NAME, ...)                                                                                          \
    using NAME##_Rqst = __VA_ARGS__;                                                                                   \
    using NAME##_Repl = NAME##_Rqst::Reply;

using enum RTrans;

// ---- breakpoints ------------------------------------------------------------------------------------------------

QZ_MESSAGE(RP_AddrBkPt_getFlags, NoFieldsRequest<ADDRBKPT_GETFLAGS, RObj::ADDRBKPT, ThreeWordsReply>)
QZ_MESSAGE(RP_AddrBkPt_isInvalid, NoFieldsRequest<ADDRBKPT_ISINVALID, RObj::ADDRBKPT, WordReply>)
QZ_MESSAGE(RP_AddrBkPt_isVerified, NoFieldsRequest<ADDRBKPT_ISVERIFIED, RObj::ADDRBKPT, WordReply>)
QZ_MESSAGE(RP_AddrBkPt_occurInfo, NoFieldsRequest<ADDRBKPT_OCCURINFO, RObj::ADDRBKPT, ThreeWordsReply>)
QZ_MESSAGE(RP_AddrBkPt_setEnable, WordRequest<ADDRBKPT_SETENABLE, RObj::ADDRBKPT, StatusReply>)
QZ_MESSAGE(RP_AddrBkPt_setOpt, WordRequest<ADDRBKPT_SETOPT, RObj::ADDRBKPT, StatusReply>)
QZ_MESSAGE(RP_BkPtClnt_onVerified, OnVerifiedRequest<BKPTCLNT_ONVERIFIED, RObj::BKPTCLNT>)
QZ_MESSAGE(RP_BkPtClnt_whenOccurs, WhenOccursRequest<BKPTCLNT_WHENOCCURS, RObj::BKPTCLNT>)

QZ_MESSAGE(RP_OrbEvBkPt_getFlags, NoFieldsRequest<ORBEVBKPT_GETFLAGS, RObj::ORBEVBKPT, ThreeWordsReply>)
QZ_MESSAGE(RP_OrbEvBkPt_isVerified, NoFieldsRequest<ORBEVBKPT_ISVERIFIED, RObj::ORBEVBKPT, WordReply>)
QZ_MESSAGE(RP_OrbEvBkPt_isInvalid, NoFieldsRequest<ORBEVBKPT_ISINVALID, RObj::ORBEVBKPT, WordReply>)
// The event's kind, process, thread and seven words; a word that is a text of the server's travels as 0.
struct RP_OrbEvBkPt_occurInfo_Repl {
    Words<10> event{};
    DbkRet_t ret;
    HResult result = 0;
    QZ_FIELDS(event, ret, result)
};
QZ_MESSAGE(RP_OrbEvBkPt_occurInfo, NoFieldsRequest<ORBEVBKPT_OCCURINFO, RObj::ORBEVBKPT, RP_OrbEvBkPt_occurInfo_Repl>)
QZ_MESSAGE(RP_OrbEvBkPt_setOpt, WordRequest<ORBEVBKPT_SETOPT, RObj::ORBEVBKPT, StatusReply>)
QZ_MESSAGE(RP_OrbEvBkPt_setEnable, WordRequest<ORBEVBKPT_SETENABLE, RObj::ORBEVBKPT, StatusReply>)

QZ_MESSAGE(RP_SrcBkPtClnt_getFn, NoFieldsRequest<SRCBKPTCLNT_GETFN, RObj::SRCBKPTCLNT, TextReply, Sender::server>)
QZ_MESSAGE(RP_SrcBkPtClnt_getLn, NoFieldsRequest<SRCBKPTCLNT_GETLN, RObj::SRCBKPTCLNT, WordReply, Sender::server>)
QZ_MESSAGE(RP_SrcBkPtClnt_onVerified, OnVerifiedRequest<SRCBKPTCLNT_ONVERIFIED, RObj::SRCBKPTCLNT>)
QZ_MESSAGE(RP_SrcBkPtClnt_whenOccurs, WhenOccursRequest<SRCBKPTCLNT_WHENOCCURS, RObj::SRCBKPTCLNT>)
QZ_MESSAGE(RP_SrcBkPt_getFlags, NoFieldsRequest<SRCBKPT_GETFLAGS, RObj::SRCBKPT, ThreeWordsReply>)
QZ_MESSAGE(RP_SrcBkPt_getLocs, WordRequest<SRCBKPT_GETLOCS, RObj::SRCBKPT, ArrayReply>)
QZ_MESSAGE(RP_SrcBkPt_isInvalid, NoFieldsRequest<SRCBKPT_ISINVALID, RObj::SRCBKPT, WordReply>)
QZ_MESSAGE(RP_SrcBkPt_isVerified, NoFieldsRequest<SRCBKPT_ISVERIFIED, RObj::SRCBKPT, WordReply>)
QZ_MESSAGE(RP_SrcBkPt_nLocations, NoFieldsRequest<SRCBKPT_NLOCATIONS, RObj::SRCBKPT, WordReply>)
QZ_MESSAGE(RP_SrcBkPt_setEnable, WordRequest<SRCBKPT_SETENABLE, RObj::SRCBKPT, StatusReply>)
QZ_MESSAGE(RP_SrcBkPt_setOpt, WordRequest<SRCBKPT_SETOPT, RObj::SRCBKPT, StatusReply>)

// The messages of the operations that every kind of remote breakpoint has.
template <class GetFlags, class SetOpt, class SetEnable, class IsVerified, class IsInvalid>
struct BkPtMessages {
    using getFlags = GetFlags;
    using setOpt = SetOpt;
    using setEnable = SetEnable;
    using isVerified = IsVerified;
    using isInvalid = IsInvalid;
};
using AddrBkPtMessages = BkPtMessages<RP_AddrBkPt_getFlags_Rqst, RP_AddrBkPt_setOpt_Rqst, RP_AddrBkPt_setEnable_Rqst,
                                      RP_AddrBkPt_isVerified_Rqst, RP_AddrBkPt_isInvalid_Rqst>;
using SrcBkPtMessages = BkPtMessages<RP_SrcBkPt_getFlags_Rqst, RP_SrcBkPt_setOpt_Rqst, RP_SrcBkPt_setEnable_Rqst,
                                     RP_SrcBkPt_isVerified_Rqst, RP_SrcBkPt_isInvalid_Rqst>;
using OrbEvBkPtMessages =
    BkPtMessages<RP_OrbEvBkPt_getFlags_Rqst, RP_OrbEvBkPt_setOpt_Rqst, RP_OrbEvBkPt_setEnable_Rqst,
                 RP_OrbEvBkPt_isVerified_Rqst, RP_OrbEvBkPt_isInvalid_Rqst>;

// ---- the disassembly cursor -------------------------------------------------------------------------------------

QZ_MESSAGE(RP_Disasm_GetNextAddr, NoFieldsRequest<DISASM_GETNEXTADDR, RObj::DISASM, AddressReply>)
struct RP_Disasm_ToAddress_Rqst {
    QZ_REQUEST_OF(DISASM_TOADDRESS, RObj::DISASM, Sender::client, AddressReply)
    DbkAddr_t address;
    QZ_FIELDS(address)
};
using RP_Disasm_ToAddress_Repl = AddressReply;
QZ_MESSAGE(RP_Disasm_ToNext, NoFieldsRequest<DISASM_TONEXT, RObj::DISASM, AddressReply>)
QZ_MESSAGE(RP_Disasm_ToPrev, NoFieldsRequest<DISASM_TOPREV, RObj::DISASM, AddressReply>)
QZ_MESSAGE(RP_Disasm_ToTarget, NoFieldsRequest<DISASM_TOTARGET, RObj::DISASM, AddressReply>)

// ---- inspectors -------------------------------------------------------------------------------------------------

QZ_MESSAGE(RP_Inspect_address, NoFieldsRequest<INSPECT_ADDRESS, RObj::INSPECT, WordReply>)
QZ_MESSAGE(RP_Inspect_changeInspectValue, ChangeValueRequest<INSPECT_CHANGEINSPECTVALUE>)
QZ_MESSAGE(RP_Inspect_changePropertyValue, ChangeValueRequest<INSPECT_CHANGEPROPERTYVALUE>)
QZ_MESSAGE(RP_Inspect_errStr, NoFieldsRequest<INSPECT_ERRSTR, RObj::INSPECT, TextReply>)
QZ_MESSAGE(RP_Inspect_flags, NoFieldsRequest<INSPECT_FLAGS, RObj::INSPECT, WordReply>)
// A member's three words, its code and its status.
QZ_MESSAGE(RP_Inspect_getMember, WordRequest<INSPECT_GETMEMBER, RObj::INSPECT, InspectItemReply<5>>)
// A method's or a property's word, code and status.
QZ_MESSAGE(RP_Inspect_getMeth, WordRequest<INSPECT_GETMETH, RObj::INSPECT, InspectItemReply<3>>)
QZ_MESSAGE(RP_Inspect_getProperty, WordRequest<INSPECT_GETPROPERTY, RObj::INSPECT, InspectItemReply<3>>)
QZ_MESSAGE(RP_Inspect_inspectRangeStartIndex, NoFieldsRequest<INSPECT_INSPECTRANGESTARTINDEX, RObj::INSPECT, WordReply>)
QZ_MESSAGE(RP_Inspect_inspkind, NoFieldsRequest<INSPECT_INSPKIND, RObj::INSPECT, WordReply>)
QZ_MESSAGE(RP_Inspect_inspRc, NoFieldsRequest<INSPECT_INSPRC, RObj::INSPECT, WordReply>)
QZ_MESSAGE(RP_Inspect_memberCount, NoFieldsRequest<INSPECT_MEMBERCOUNT, RObj::INSPECT, WordReply>)
QZ_MESSAGE(RP_Inspect_methodCount, NoFieldsRequest<INSPECT_METHODCOUNT, RObj::INSPECT, WordReply>)
struct RP_Inspect_objectSourcePos_Repl {
    DbkCodePos position;
    HResult result = 0;
    QZ_FIELDS(position, result)
};
QZ_MESSAGE(RP_Inspect_objectSourcePos,
           NoFieldsRequest<INSPECT_OBJECTSOURCEPOS, RObj::INSPECT, RP_Inspect_objectSourcePos_Repl>)
QZ_MESSAGE(RP_Inspect_originalString, NoFieldsRequest<INSPECT_ORIGINALSTRING, RObj::INSPECT, TextReply>)
QZ_MESSAGE(RP_Inspect_propertyCount, NoFieldsRequest<INSPECT_PROPERTYCOUNT, RObj::INSPECT, WordReply>)
QZ_MESSAGE(RP_Inspect_refreshInspector, NoFieldsRequest<INSPECT_REFRESHINSPECTOR, RObj::INSPECT, WordReply>)
QZ_MESSAGE(RP_Inspect_resultsAvailable, NoFieldsRequest<INSPECT_RESULTSAVAILABLE, RObj::INSPECT, WordReply>)
// The new display flags; the answer is the previous ones.
QZ_MESSAGE(RP_Inspect_setDisplayFlags, WordRequest<INSPECT_SETDISPLAYFLAGS, RObj::INSPECT, WordReply>)
struct RP_Inspect_setInspectRange_Rqst {
    QZ_REQUEST_OF(INSPECT_SETINSPECTRANGE, RObj::INSPECT, Sender::client, ResultReply)
    uint32_t start = 0;
    uint32_t count = 0;
    QZ_FIELDS(start, count)
};
using RP_Inspect_setInspectRange_Repl = ResultReply;
QZ_MESSAGE(RP_Inspect_titleLine, NoFieldsRequest<INSPECT_TITLELINE, RObj::INSPECT, TextReply>)
QZ_MESSAGE(RP_Inspect_typeName, NoFieldsRequest<INSPECT_TYPENAME, RObj::INSPECT, TextReply>)
QZ_MESSAGE(RP_Inspect_value, NoFieldsRequest<INSPECT_VALUE, RObj::INSPECT, TextReply>)
QZ_MESSAGE(RP_Inspect_verifyInspector, NoFieldsRequest<INSPECT_VERIFYINSPECTOR, RObj::INSPECT, WordReply>)

// ---- call-backs of a process ------------------------------------------------------------------------------------

struct RP_ProcClnt_addrToString_Rqst {
    QZ_REQUEST_OF(PROCCLNT_ADDRTOSTRING, RObj::PROCCLNT, Sender::server, TextWordReply)
    uint32_t offset = 0;
    uint32_t kindAndSelector = 0;
    uint32_t segment = 0;
    uint32_t bufferSize = 0;
    QZ_FIELDS(offset, kindAndSelector, segment, bufferSize)
};
using RP_ProcClnt_addrToString_Repl = TextWordReply; // the text and whether the client handled it
QZ_MESSAGE(RP_ProcClnt_findLineCodesIter,
           WordRequest<PROCCLNT_FINDLINECODESITER, RObj::PROCCLNT, WordReply, Sender::server>)
struct RP_ProcClnt_getSrcLinesIter_Rqst {
    QZ_REQUEST_OF(PROCCLNT_GETSRCLINESITER, RObj::PROCCLNT, Sender::server, WordReply)
    uint32_t line = 0;
    uint32_t context = 0;
    QZ_FIELDS(line, context)
};
using RP_ProcClnt_getSrcLinesIter_Repl = WordReply;
QZ_MESSAGE(RP_ProcClnt_ntfyNewEventLogData,
           NoFieldsRequest<PROCCLNT_NTFYNEWEVENTLOGDATA, RObj::PROCCLNT, ResultReply, Sender::server>)
// The new thread's id; the answer names the thread call-back proxy that the client made for it.
QZ_MESSAGE(RP_ProcClnt_ntfyNewThread, WordRequest<PROCCLNT_NTFYNEWTHREAD, RObj::PROCCLNT, ProxyReply, Sender::server>)
QZ_MESSAGE(RP_ProcClnt_ntfyProcGone,
           NoFieldsRequest<PROCCLNT_NTFYPROCGONE, RObj::PROCCLNT, ResultReply, Sender::server>)
// The answer names the evaluator call-back proxy that the client made, 0 when the evaluator was removed.
struct RP_ProcClnt_ntfyEvaluatorDelta_Rqst {
    QZ_REQUEST_OF(PROCCLNT_NTFYEVALUATORDELTA, RObj::PROCCLNT, Sender::server, ProxyReply)
    uint32_t kind = 0;
    uint32_t added = 0;
    QZ_FIELDS(kind, added)
};
using RP_ProcClnt_ntfyEvaluatorDelta_Repl = ProxyReply;
QZ_MESSAGE(RP_ProcClnt_ntfyThreadGone,
           WordRequest<PROCCLNT_NTFYTHREADGONE, RObj::PROCCLNT, ResultReply, Sender::server>)
struct RP_ProcClnt_stopOnFirstAddr_Rqst {
    QZ_REQUEST_OF(PROCCLNT_STOPONFIRSTADDR, RObj::PROCCLNT, Sender::server, WordReply)
    uint32_t address = 0;
    ServerId thread;
    QZ_FIELDS(address, thread)
};
using RP_ProcClnt_stopOnFirstAddr_Repl = WordReply;

// ---- processes --------------------------------------------------------------------------------------------------

QZ_MESSAGE(RP_Proc_addrOfEnclosingProcedure, WordRequest<PROC_ADDROFENCLOSINGPROCEDURE, RObj::PROC, WordReply>)
QZ_MESSAGE(RP_Proc_clearPendingLogEvents, NoFieldsRequest<PROC_CLEARPENDINGLOGEVENTS, RObj::PROC, ResultReply>)
struct RP_Proc_delBkPt_Rqst {
    QZ_REQUEST_OF(PROC_DELBKPT, RObj::PROC, Sender::client, ResultReply)
    ServerId breakpoint;
    QZ_FIELDS(breakpoint)
};
using RP_Proc_delBkPt_Repl = ResultReply;
struct RP_Proc_disasmAt_Repl {
    uint32_t length = 0;
    uint32_t flags = 0;
    Text text;
    DbkRet_t ret;
    HResult result = 0;
    QZ_FIELDS(length, flags, text, ret, result)
};
struct RP_Proc_disasmAt_Rqst {
    QZ_REQUEST_OF(PROC_DISASMAT, RObj::PROC, Sender::client, RP_Proc_disasmAt_Repl)
    DbkAddr_t address;
    uint32_t textSize = 0;
    uint32_t reserved = 0;
    QZ_FIELDS(address, textSize, reserved)
};
struct RP_Proc_findLineCodes_Rqst {
    QZ_REQUEST_OF(PROC_FINDLINECODES, RObj::PROC, Sender::client, StatusReply)
    PositionItem position;
    uint32_t iteration1 = 0;
    uint32_t iteration2 = 0;
    QZ_FIELDS(position, iteration1, iteration2)
};
using RP_Proc_findLineCodes_Repl = StatusReply;
struct RP_Proc_findSourceLine_Repl {
    uint32_t word1 = 0;
    uint32_t word2 = 0;
    DbkCodePos position;
    HResult result = 0;
    QZ_FIELDS(word1, word2, position, result)
};
QZ_MESSAGE(RP_Proc_findSourceLine, WordRequest<PROC_FINDSOURCELINE, RObj::PROC, RP_Proc_findSourceLine_Repl>)
QZ_MESSAGE(RP_Proc_getDisasm, NoFieldsRequest<PROC_GETDISASM, RObj::PROC, ObjectReply>)
QZ_MESSAGE(RP_Proc_getLinkName, NameOfAddressRequest<PROC_GETLINKNAME>)
struct RP_Proc_getMem_Repl {
    uint32_t unused = 0;
    Buffer bytes;
    uint32_t count = 0;
    DbkRet_t ret;
    HResult result = 0;
    QZ_FIELDS(unused, bytes, count, ret, result)
};
struct RP_Proc_getMem_Rqst {
    QZ_REQUEST_OF(PROC_GETMEM, RObj::PROC, Sender::client, RP_Proc_getMem_Repl)
    uint32_t address = 0;
    uint32_t count = 0;
    QZ_FIELDS(address, count)
};
QZ_MESSAGE(RP_Proc_getNearestSymName, NameOfAddressRequest<PROC_GETNEARESTSYMNAME>)
// The event record inline, as its 70 words, and whether more are waiting.
struct RP_Proc_getNextEvent_Repl {
    Words<70> event{};
    uint32_t more = 0;
    HResult result = 0;
    QZ_FIELDS(event, more, result)
};
QZ_MESSAGE(RP_Proc_getNextEvent, NoFieldsRequest<PROC_GETNEXTEVENT, RObj::PROC, RP_Proc_getNextEvent_Repl>)
// The option record inline, with the value that it points at as an item of its own.
struct RP_Proc_getOpt_Repl {
    uint32_t structSize = 0;
    uint32_t kind = 0;
    OptionValueItem value;
    uint32_t reserved1 = 0;
    uint32_t reserved2 = 0;
    DbkRet_t ret;
    HResult result = 0;
    QZ_FIELDS(structSize, kind, value, reserved1, reserved2, ret, result)
};
struct RP_Proc_getOpt_Rqst {
    QZ_REQUEST_OF(PROC_GETOPT, RObj::PROC, Sender::client, RP_Proc_getOpt_Repl)
    OptionItem option;
    QZ_FIELDS(option)
};
struct RP_Proc_getSrcLines_Rqst {
    QZ_REQUEST_OF(PROC_GETSRCLINES, RObj::PROC, Sender::client, StatusReply)
    uint32_t fileIndex = 0;
    uint32_t line = 0;
    uint32_t linkUnitId = 0;
    uint32_t context = 0;
    QZ_FIELDS(fileIndex, line, linkUnitId, context)
};
using RP_Proc_getSrcLines_Repl = StatusReply;
// By the evaluator's kind.
QZ_MESSAGE(RP_Proc_getEvaluator, WordRequest<PROC_GETEVALUATOR, RObj::PROC, ServerIdReply>)
struct RP_Proc_getEvaluatorIds_Repl {
    uint32_t count = 0;
    Buffer kinds;
    uint32_t copied = 0;
    uint32_t reserved = 0;
    HResult result = 0;
    QZ_FIELDS(count, kinds, copied, reserved, result)
};
// The capacity of the caller's array.
QZ_MESSAGE(RP_Proc_getEvaluatorIds, WordRequest<PROC_GETEVALUATORIDS, RObj::PROC, RP_Proc_getEvaluatorIds_Repl>)
// By the link unit's id.
QZ_MESSAGE(RP_Proc_getLinkUnit, WordRequest<PROC_GETLINKUNIT, RObj::PROC, ServerIdReply>)
// By the thread's id.
QZ_MESSAGE(RP_Proc_getThread, WordRequest<PROC_GETTHREAD, RObj::PROC, ServerIdReply>)
QZ_MESSAGE(RP_Proc_isEvaluatorBusy, NoFieldsRequest<PROC_ISEVALUATORBUSY, RObj::PROC, WordReply>)
struct RP_Proc_newAddrBkPt_Rqst {
    QZ_REQUEST_OF(PROC_NEWADDRBKPT, RObj::PROC, Sender::client, ObjectReply)
    ProxyId callback;
    DbkAddr_t address;
    uint32_t length = 0;
    uint32_t access = 0;
    QZ_FIELDS(callback, address, length, access)
};
using RP_Proc_newAddrBkPt_Repl = ObjectReply;
struct RP_Proc_newSrcBkPt_Rqst {
    QZ_REQUEST_OF(PROC_NEWSRCBKPT, RObj::PROC, Sender::client, ObjectReply)
    ProxyId callback;
    uint32_t createDisabled = 0;
    QZ_FIELDS(callback, createDisabled)
};
using RP_Proc_newSrcBkPt_Repl = ObjectReply;
struct RP_Proc_procOsInfo_Repl {
    uint32_t processHandle = 0;
    uint32_t osProcessId = 0;
    uint32_t imageBase = 0;
    DbkRet_t ret;
    HResult result = 0;
    QZ_FIELDS(processHandle, osProcessId, imageBase, ret, result)
};
QZ_MESSAGE(RP_Proc_procOsInfo, NoFieldsRequest<PROC_PROCOSINFO, RObj::PROC, RP_Proc_procOsInfo_Repl>)
struct RP_Proc_reStart_Rqst {
    QZ_REQUEST_OF(PROC_RESTART, RObj::PROC, Sender::client, StatusReply)
    Text arguments;
    QZ_FIELDS(arguments)
};
using RP_Proc_reStart_Repl = StatusReply;
QZ_MESSAGE(RP_Proc_run, NoFieldsRequest<PROC_RUN, RObj::PROC, StatusReply>)
QZ_MESSAGE(RP_Proc_runToFirstSource, NoFieldsRequest<PROC_RUNTOFIRSTSOURCE, RObj::PROC, StatusReply>)
struct RP_Proc_setMem_Rqst {
    QZ_REQUEST_OF(PROC_SETMEM, RObj::PROC, Sender::client, WordStatusReply)
    uint32_t address = 0;
    uint32_t count = 0;
    Buffer bytes;
    QZ_FIELDS(address, count, bytes)
};
using RP_Proc_setMem_Repl = WordStatusReply; // the count written
struct RP_Proc_setOrbEvBkPt_Rqst {
    QZ_REQUEST_OF(PROC_SETORBEVBKPT, RObj::PROC, Sender::client, ServerIdReply)
    ProxyId callback;
    QZ_FIELDS(callback)
};
using RP_Proc_setOrbEvBkPt_Repl = ServerIdReply;
struct RP_Proc_setOpt_Rqst {
    QZ_REQUEST_OF(PROC_SETOPT, RObj::PROC, Sender::client, StatusReply)
    OptionItem option;
    QZ_FIELDS(option)
};
using RP_Proc_setOpt_Repl = StatusReply;
QZ_MESSAGE(RP_Proc_stop, NoFieldsRequest<PROC_STOP, RObj::PROC, StatusReply>)
QZ_MESSAGE(RP_Proc_terminate, WordRequest<PROC_TERMINATE, RObj::PROC, StatusReply>)

// ---- the session and its call-backs -----------------------------------------------------------------------------

// The completion record, then its error text and its result text: a text of the server never travels as a word.
struct RP_SessionClnt_apiComplete_Rqst {
    QZ_REQUEST_OF(SESSIONCLNT_APICOMPLETE, RObj::SESSIONCLNT, Sender::server, ResultReply)
    ErrInfoItem record;
    Text errorText;
    Text resultText;
    QZ_FIELDS(record, errorText, resultText)
};
using RP_SessionClnt_apiComplete_Repl = ResultReply;
// The server's process id.
QZ_MESSAGE(RP_SessionClnt_ntfyProcObjectDeleted,
           WordRequest<SESSIONCLNT_NTFYPROCOBJECTDELETED, RObj::SESSIONCLNT, ResultReply, Sender::server>)
struct RP_SessionClnt_osProcIter_Rqst {
    QZ_REQUEST_OF(SESSIONCLNT_OSPROCITER, RObj::SESSIONCLNT, Sender::server, WordReply)
    Text exeFileName;
    uint32_t osProcessId = 0;
    QZ_FIELDS(exeFileName, osProcessId)
};
using RP_SessionClnt_osProcIter_Repl = WordReply; // whether to go on listing

// The server's process id and the status of the creation or attachment; the third word is not read.
struct StartProcessReply {
    uint32_t processId = 0;
    DbkRet_t ret;
    uint32_t unused = 0;
    QZ_FIELDS(processId, ret, unused)
};
struct RP_Session_attachProcess_Rqst {
    QZ_REQUEST_OF(SESSION_ATTACHPROCESS, RObj::SESSION, Sender::client, StartProcessReply)
    ProxyId callback;
    uint32_t hostId = 0;
    uint32_t osProcessId = 0;
    uint32_t reserved = 0;
    QZ_FIELDS(callback, hostId, osProcessId, reserved)
};
using RP_Session_attachProcess_Repl = StartProcessReply;
// The environment is a block of zero-ended texts ended by an empty one: it travels as a text whose end is the
// block's last zero.
struct RP_Session_createProcess_Rqst {
    QZ_REQUEST_OF(SESSION_CREATEPROCESS, RObj::SESSION, Sender::client, StartProcessReply)
    ProxyId callback;
    uint32_t hostId = 0;
    Text path;
    Text arguments;
    TextBlock environment;
    Text directory;
    QZ_FIELDS(callback, hostId, path, arguments, environment, directory)
};
using RP_Session_createProcess_Repl = StartProcessReply;
struct RP_Session_destruct_Repl {
    uint32_t unused1 = 0;
    uint32_t unused2 = 0;
    QZ_FIELDS(unused1, unused2)
};
QZ_MESSAGE(RP_Session_destruct, NoFieldsRequest<SESSION_DESTRUCT, RObj::SESSION, RP_Session_destruct_Repl>)
QZ_MESSAGE(RP_Session_enumerateOSProcs, WordRequest<SESSION_ENUMERATEOSPROCS, RObj::SESSION, WordStatusReply>)
struct RP_Session_getProc_Repl {
    ServerId process;
    uint32_t unused1 = 0;
    uint32_t unused2 = 0;
    QZ_FIELDS(process, unused1, unused2)
};
// By the server's process id.
QZ_MESSAGE(RP_Session_getProc, WordRequest<SESSION_GETPROC, RObj::SESSION, RP_Session_getProc_Repl>)
struct RP_Session_start_Repl {
    uint32_t unused = 0;
    QZ_FIELDS(unused)
};
struct RP_Session_start_Rqst {
    QZ_REQUEST_OF(SESSION_START, RObj::SESSION, Sender::client, RP_Session_start_Repl)
    ProxyId callback;
    QZ_FIELDS(callback)
};

// ---- link units -------------------------------------------------------------------------------------------------

QZ_MESSAGE(RP_LinkUnitClnt_compUnitInfo, UnitInfoRequest<LINKUNITCLNT_COMPUNITINFO>)
QZ_MESSAGE(RP_LinkUnitClnt_entryPointInfo, UnitInfoRequest<LINKUNITCLNT_ENTRYPOINTINFO>)
QZ_MESSAGE(RP_LinkUnit_baseAddress, NoFieldsRequest<LINKUNIT_BASEADDRESS, RObj::LINKUNIT, WordReply>)
QZ_MESSAGE(RP_LinkUnit_entryPoint, NoFieldsRequest<LINKUNIT_ENTRYPOINT, RObj::LINKUNIT, WordReply>)
QZ_MESSAGE(RP_LinkUnit_getCompUnitCnt, NoFieldsRequest<LINKUNIT_GETCOMPUNITCNT, RObj::LINKUNIT, WordStatusReply>)
QZ_MESSAGE(RP_LinkUnit_getCompUnitNames, WordRequest<LINKUNIT_GETCOMPUNITNAMES, RObj::LINKUNIT, StatusReply>)
QZ_MESSAGE(RP_LinkUnit_getFileCnt, NoFieldsRequest<LINKUNIT_GETFILECNT, RObj::LINKUNIT, WordReply>)
QZ_MESSAGE(RP_LinkUnit_getFileName, WordRequest<LINKUNIT_GETFILENAME, RObj::LINKUNIT, TextReply>)
struct RP_LinkUnit_getFileIndex_Rqst {
    QZ_REQUEST_OF(LINKUNIT_GETFILEINDEX, RObj::LINKUNIT, Sender::client, WordReply)
    Text name;
    QZ_FIELDS(name)
};
using RP_LinkUnit_getFileIndex_Repl = WordReply;
QZ_MESSAGE(RP_LinkUnit_getFuncEntryPoints, NoFieldsRequest<LINKUNIT_GETFUNCENTRYPOINTS, RObj::LINKUNIT, StatusReply>)
QZ_MESSAGE(RP_LinkUnit_hasDbgInfo, NoFieldsRequest<LINKUNIT_HASDBGINFO, RObj::LINKUNIT, WordReply>)
QZ_MESSAGE(RP_LinkUnit_moduleName, NoFieldsRequest<LINKUNIT_MODULENAME, RObj::LINKUNIT, TextReply>)
// The path and the file's time.
QZ_MESSAGE(RP_LinkUnit_pathName, NoFieldsRequest<LINKUNIT_PATHNAME, RObj::LINKUNIT, TextWordReply>)
struct RP_LinkUnit_setFileName_Rqst {
    QZ_REQUEST_OF(LINKUNIT_SETFILENAME, RObj::LINKUNIT, Sender::client, StatusReply)
    uint32_t index = 0;
    Text name;
    QZ_FIELDS(index, name)
};
using RP_LinkUnit_setFileName_Repl = StatusReply;

// ---- threads and their contexts ---------------------------------------------------------------------------------

struct RP_TContext_regs_Repl {
    RegistersItem registers;
    HResult result = 0;
    QZ_FIELDS(registers, result)
};
QZ_MESSAGE(RP_TContext_regs, NoFieldsRequest<TCONTEXT_REGS, RObj::TCONTEXT, RP_TContext_regs_Repl>)
QZ_MESSAGE(RP_ThreadClnt_ntfy1stChanceException,
           NoFieldsRequest<THREADCLNT_NTFY1STCHANCEEXCEPTION, RObj::THREADCLNT, WordReply, Sender::server>)
// The thread's event.
QZ_MESSAGE(RP_ThreadClnt_ntfyThread, WordRequest<THREADCLNT_NTFYTHREAD, RObj::THREADCLNT, ResultReply, Sender::server>)
struct RP_Thread_delInsp_Rqst {
    QZ_REQUEST_OF(THREAD_DELINSP, RObj::THREAD, Sender::client, ResultReply)
    ServerId inspector;
    QZ_FIELDS(inspector)
};
using RP_Thread_delInsp_Repl = ResultReply;
// The result buffer is the caller's output, so an empty text takes its place.
struct RP_Thread_evalCondition_Rqst {
    QZ_REQUEST_OF(THREAD_EVALCONDITION, RObj::THREAD, Sender::client, WordStatusReply)
    Text expression;
    Text resultBuffer;
    uint32_t bufferSize = 0;
    QZ_FIELDS(expression, resultBuffer, bufferSize)
};
using RP_Thread_evalCondition_Repl = WordStatusReply; // the condition's value
struct RP_Thread_evaluate_Repl {
    Text text;
    uint32_t editable = 0;
    uint32_t location = 0;
    uint32_t size = 0;
    uint32_t value = 0;
    DbkRet_t ret;
    HResult result = 0;
    QZ_FIELDS(text, editable, location, size, value, ret, result)
};
struct RP_Thread_evaluate_Rqst {
    QZ_REQUEST_OF(THREAD_EVALUATE, RObj::THREAD, Sender::client, RP_Thread_evaluate_Repl)
    Text expression;
    uint32_t bufferSize = 0;
    uint32_t sideEffectsAllowed = 0;
    uint32_t fileIndex = 0;
    uint32_t line = 0;
    uint32_t linkUnitId = 0;
    Text format;
    QZ_FIELDS(expression, bufferSize, sideEffectsAllowed, fileIndex, line, linkUnitId, format)
};
QZ_MESSAGE(RP_Thread_faultString, NoFieldsRequest<THREAD_FAULTSTRING, RObj::THREAD, TextReply>)
QZ_MESSAGE(RP_Thread_getCallCount, NoFieldsRequest<THREAD_GETCALLCOUNT, RObj::THREAD, WordReply>)
struct RP_Thread_getCallHeader_Rqst {
    QZ_REQUEST_OF(THREAD_GETCALLHEADER, RObj::THREAD, Sender::client, TextReply)
    uint32_t frame = 0;
    uint32_t headerSize = 0;
    QZ_FIELDS(frame, headerSize)
};
using RP_Thread_getCallHeader_Repl = TextReply;
struct RP_Thread_getCallPos_Repl {
    DbkCodePos functionStart;
    DbkCodePos functionEnd;
    uint32_t flags = 0;
    DbkCodePos position;
    HResult result = 0;
    QZ_FIELDS(functionStart, functionEnd, flags, position, result)
};
// By the frame's number.
QZ_MESSAGE(RP_Thread_getCallPos, WordRequest<THREAD_GETCALLPOS, RObj::THREAD, RP_Thread_getCallPos_Repl>)
QZ_MESSAGE(RP_Thread_getContext, NoFieldsRequest<THREAD_GETCONTEXT, RObj::THREAD, ServerIdReply>)
QZ_MESSAGE(RP_Thread_getInterpHostThread, NoFieldsRequest<THREAD_GETINTERPHOSTTHREAD, RObj::THREAD, ObjectReply>)
QZ_MESSAGE(RP_Thread_getInterpThread, NoFieldsRequest<THREAD_GETINTERPTHREAD, RObj::THREAD, ObjectReply>)
QZ_MESSAGE(RP_Thread_instrStep, NoFieldsRequest<THREAD_INSTRSTEP, RObj::THREAD, StatusReply>)
QZ_MESSAGE(RP_Thread_instrStepOver, NoFieldsRequest<THREAD_INSTRSTEPOVER, RObj::THREAD, StatusReply>)
struct RP_Thread_modify_Repl {
    Text text;
    uint32_t value = 0;
    DbkRet_t ret;
    HResult result = 0;
    QZ_FIELDS(text, value, ret, result)
};
struct RP_Thread_modify_Rqst {
    QZ_REQUEST_OF(THREAD_MODIFY, RObj::THREAD, Sender::client, RP_Thread_modify_Repl)
    Text expression;
    uint32_t bufferSize = 0;
    QZ_FIELDS(expression, bufferSize)
};
struct RP_Thread_newInsp_Rqst {
    QZ_REQUEST_OF(THREAD_NEWINSP, RObj::THREAD, Sender::client, ObjectReply)
    Text expression;
    PositionItem position;
    uint32_t options = 0;
    QZ_FIELDS(expression, position, options)
};
using RP_Thread_newInsp_Repl = ObjectReply;
struct RP_Thread_newInspLocals_Rqst {
    QZ_REQUEST_OF(THREAD_NEWINSPLOCALS, RObj::THREAD, Sender::client, ObjectReply)
    PositionItem position;
    uint32_t options = 0;
    QZ_FIELDS(position, options)
};
using RP_Thread_newInspLocals_Repl = ObjectReply;
QZ_MESSAGE(RP_Thread_returnFromFunction, NoFieldsRequest<THREAD_RETURNFROMFUNCTION, RObj::THREAD, StatusReply>)
QZ_MESSAGE(RP_Thread_stmtStep, WordRequest<THREAD_STMTSTEP, RObj::THREAD, StatusReply>)
QZ_MESSAGE(RP_Thread_stmtStepOver, WordRequest<THREAD_STMTSTEPOVER, RObj::THREAD, StatusReply>)
struct RP_Thread_subInsp_Rqst {
    QZ_REQUEST_OF(THREAD_SUBINSP, RObj::THREAD, Sender::client, ObjectReply)
    ServerId parent;
    uint32_t memberOrMethod = 0;
    uint32_t index = 0;
    QZ_FIELDS(parent, memberOrMethod, index)
};
using RP_Thread_subInsp_Repl = ObjectReply;
// The thread's record: its handle, its OS id, two reserved words, its last exception (an item), one more word.
struct RP_Thread_threadOsInfo_Repl {
    uint32_t threadHandle = 0;
    uint32_t osThreadId = 0;
    uint32_t reserved1 = 0;
    uint32_t reserved2 = 0;
    ExceptionItem exception;
    uint32_t reserved3 = 0;
    DbkRet_t ret;
    HResult result = 0;
    QZ_FIELDS(threadHandle, osThreadId, reserved1, reserved2, exception, reserved3, ret, result)
};
QZ_MESSAGE(RP_Thread_threadOsInfo, NoFieldsRequest<THREAD_THREADOSINFO, RObj::THREAD, RP_Thread_threadOsInfo_Repl>)
QZ_MESSAGE(RP_Thread_threadState, NoFieldsRequest<THREAD_THREADSTATE, RObj::THREAD, WordReply>)
QZ_MESSAGE(RP_Thread_whyStoppedMask, NoFieldsRequest<THREAD_WHYSTOPPEDMASK, RObj::THREAD, WordReply>)

// ---- evaluators -------------------------------------------------------------------------------------------------

// The answer names the link-unit call-back proxy that the client made, 0 when the unit was removed.
struct RP_EvaluatorClnt_ntfyLinkUnitDelta_Rqst {
    QZ_REQUEST_OF(EVALUATORCLNT_NTFYLINKUNITDELTA, RObj::EVALUATORCLNT, Sender::server, ProxyReply)
    uint32_t linkUnitId = 0;
    uint32_t added = 0;
    uint32_t hasDebugInfo = 0;
    QZ_FIELDS(linkUnitId, added, hasDebugInfo)
};
using RP_EvaluatorClnt_ntfyLinkUnitDelta_Repl = ProxyReply;
QZ_MESSAGE(RP_Evaluator_getLinkUnitIds, WordRequest<EVALUATOR_GETLINKUNITIDS, RObj::EVALUATOR, ArrayReply>)
struct RP_Evaluator_isClassDerived_Rqst {
    QZ_REQUEST_OF(EVALUATOR_ISCLASSDERIVED, RObj::EVALUATOR, Sender::client, WordReply)
    Text derived;
    Text base;
    QZ_FIELDS(derived, base)
};
using RP_Evaluator_isClassDerived_Repl = WordReply;

// Every request, for the tables that are derived from them.
template <class... Requests>
struct RequestList {
};

using AllRequests = RequestList<
    RP_AddrBkPt_getFlags_Rqst, RP_AddrBkPt_isInvalid_Rqst, RP_AddrBkPt_isVerified_Rqst, RP_AddrBkPt_occurInfo_Rqst,
    RP_AddrBkPt_setEnable_Rqst, RP_AddrBkPt_setOpt_Rqst, RP_BkPtClnt_onVerified_Rqst, RP_BkPtClnt_whenOccurs_Rqst,
    RP_Disasm_GetNextAddr_Rqst, RP_Disasm_ToAddress_Rqst, RP_Disasm_ToNext_Rqst, RP_Disasm_ToPrev_Rqst,
    RP_Disasm_ToTarget_Rqst, RP_Inspect_address_Rqst, RP_Inspect_changeInspectValue_Rqst,
    RP_Inspect_changePropertyValue_Rqst, RP_Inspect_errStr_Rqst, RP_Inspect_flags_Rqst, RP_Inspect_getMember_Rqst,
    RP_Inspect_getMeth_Rqst, RP_Inspect_getProperty_Rqst, RP_Inspect_inspectRangeStartIndex_Rqst,
    RP_Inspect_inspkind_Rqst, RP_Inspect_inspRc_Rqst, RP_Inspect_memberCount_Rqst, RP_Inspect_methodCount_Rqst,
    RP_Inspect_objectSourcePos_Rqst, RP_Inspect_originalString_Rqst, RP_Inspect_propertyCount_Rqst,
    RP_Inspect_refreshInspector_Rqst, RP_Inspect_resultsAvailable_Rqst, RP_Inspect_setDisplayFlags_Rqst,
    RP_Inspect_setInspectRange_Rqst, RP_Inspect_titleLine_Rqst, RP_Inspect_typeName_Rqst, RP_Inspect_value_Rqst,
    RP_Inspect_verifyInspector_Rqst, RP_OrbEvBkPt_getFlags_Rqst, RP_OrbEvBkPt_isVerified_Rqst,
    RP_OrbEvBkPt_isInvalid_Rqst, RP_OrbEvBkPt_occurInfo_Rqst, RP_OrbEvBkPt_setOpt_Rqst, RP_OrbEvBkPt_setEnable_Rqst,
    RP_ProcClnt_addrToString_Rqst, RP_ProcClnt_findLineCodesIter_Rqst, RP_ProcClnt_getSrcLinesIter_Rqst,
    RP_ProcClnt_ntfyNewEventLogData_Rqst, RP_ProcClnt_ntfyNewThread_Rqst, RP_ProcClnt_ntfyProcGone_Rqst,
    RP_ProcClnt_ntfyEvaluatorDelta_Rqst, RP_ProcClnt_ntfyThreadGone_Rqst, RP_ProcClnt_stopOnFirstAddr_Rqst,
    RP_Proc_addrOfEnclosingProcedure_Rqst, RP_Proc_clearPendingLogEvents_Rqst, RP_Proc_delBkPt_Rqst,
    RP_Proc_disasmAt_Rqst, RP_Proc_findLineCodes_Rqst, RP_Proc_findSourceLine_Rqst, RP_Proc_getDisasm_Rqst,
    RP_Proc_getLinkName_Rqst, RP_Proc_getMem_Rqst, RP_Proc_getNearestSymName_Rqst, RP_Proc_getNextEvent_Rqst,
    RP_Proc_getOpt_Rqst, RP_Proc_getSrcLines_Rqst, RP_Proc_getEvaluator_Rqst, RP_Proc_getEvaluatorIds_Rqst,
    RP_Proc_getLinkUnit_Rqst, RP_Proc_getThread_Rqst, RP_Proc_isEvaluatorBusy_Rqst, RP_Proc_newAddrBkPt_Rqst,
    RP_Proc_newSrcBkPt_Rqst, RP_Proc_procOsInfo_Rqst, RP_Proc_reStart_Rqst, RP_Proc_run_Rqst,
    RP_Proc_runToFirstSource_Rqst, RP_Proc_setMem_Rqst, RP_Proc_setOrbEvBkPt_Rqst, RP_Proc_setOpt_Rqst,
    RP_Proc_stop_Rqst, RP_Proc_terminate_Rqst, RP_SessionClnt_apiComplete_Rqst,
    RP_SessionClnt_ntfyProcObjectDeleted_Rqst, RP_SessionClnt_osProcIter_Rqst, RP_Session_attachProcess_Rqst,
    RP_Session_createProcess_Rqst, RP_Session_destruct_Rqst, RP_Session_enumerateOSProcs_Rqst, RP_Session_getProc_Rqst,
    RP_Session_start_Rqst, RP_SrcBkPtClnt_getFn_Rqst, RP_SrcBkPtClnt_getLn_Rqst, RP_SrcBkPtClnt_onVerified_Rqst,
    RP_SrcBkPtClnt_whenOccurs_Rqst, RP_SrcBkPt_getFlags_Rqst, RP_SrcBkPt_getLocs_Rqst, RP_SrcBkPt_isInvalid_Rqst,
    RP_SrcBkPt_isVerified_Rqst, RP_SrcBkPt_nLocations_Rqst, RP_SrcBkPt_setEnable_Rqst, RP_SrcBkPt_setOpt_Rqst,
    RP_LinkUnitClnt_compUnitInfo_Rqst, RP_LinkUnitClnt_entryPointInfo_Rqst, RP_LinkUnit_baseAddress_Rqst,
    RP_LinkUnit_entryPoint_Rqst, RP_LinkUnit_getCompUnitCnt_Rqst, RP_LinkUnit_getCompUnitNames_Rqst,
    RP_LinkUnit_getFileCnt_Rqst, RP_LinkUnit_getFileName_Rqst, RP_LinkUnit_getFileIndex_Rqst,
    RP_LinkUnit_getFuncEntryPoints_Rqst, RP_LinkUnit_hasDbgInfo_Rqst, RP_LinkUnit_moduleName_Rqst,
    RP_LinkUnit_pathName_Rqst, RP_LinkUnit_setFileName_Rqst, RP_TContext_regs_Rqst,
    RP_ThreadClnt_ntfy1stChanceException_Rqst, RP_ThreadClnt_ntfyThread_Rqst, RP_Thread_delInsp_Rqst,
    RP_Thread_evalCondition_Rqst, RP_Thread_evaluate_Rqst, RP_Thread_faultString_Rqst, RP_Thread_getCallCount_Rqst,
    RP_Thread_getCallHeader_Rqst, RP_Thread_getCallPos_Rqst, RP_Thread_getContext_Rqst,
    RP_Thread_getInterpHostThread_Rqst, RP_Thread_getInterpThread_Rqst, RP_Thread_instrStep_Rqst,
    RP_Thread_instrStepOver_Rqst, RP_Thread_modify_Rqst, RP_Thread_newInsp_Rqst, RP_Thread_newInspLocals_Rqst,
    RP_Thread_returnFromFunction_Rqst, RP_Thread_stmtStep_Rqst, RP_Thread_stmtStepOver_Rqst, RP_Thread_subInsp_Rqst,
    RP_Thread_threadOsInfo_Rqst, RP_Thread_threadState_Rqst, RP_Thread_whyStoppedMask_Rqst,
    RP_EvaluatorClnt_ntfyLinkUnitDelta_Rqst, RP_Evaluator_getLinkUnitIds_Rqst, RP_Evaluator_isClassDerived_Rqst>;

} // namespace qz::dbk::remote
