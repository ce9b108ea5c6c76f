// Every request and reply, written from its declaration, against the protocol's layouts written here as data: the
// offset of each named field, and whether it is a word, a block of words inline, a text or another item. A field
// that both ends agree on but that lies at the wrong place, has the wrong width or travels the wrong way fails here.
#include "debugger/win32src/remote/rprotocol.h"

#include <gmock/gmock.h>

#include <deque>
#include <map>

namespace qz::dbk::remote {
namespace {

using platform::load;

// One message: the type of object that it addresses, then its request's and its reply's fields, each
// "offset:name" for a word, "offset:name/N" for N bytes inline, "offset:name/t" for a text item and "offset:name/i"
// for any other item.
struct Layout {
    RTrans code;
    uint32_t object;
    const char* request;
    const char* reply;
};

using enum RTrans;

// clang-format off
const Layout layouts[] = {
    {ADDRBKPT_GETFLAGS, 1, "", "44:first 48:second 52:third 56:result"},
    {ADDRBKPT_ISINVALID, 1, "", "44:value 48:result"},
    {ADDRBKPT_ISVERIFIED, 1, "", "44:value 48:result"},
    {ADDRBKPT_OCCURINFO, 1, "", "44:first 48:second 52:third 56:result"},
    {ADDRBKPT_SETENABLE, 1, "44:value", "44:ret 48:result"},
    {ADDRBKPT_SETOPT, 1, "44:value", "44:ret 48:result"},
    {BKPTCLNT_ONVERIFIED, 5, "44:isVerified 48:isInvalid", "44:result"},
    {BKPTCLNT_WHENOCCURS, 5, "44:address 48:thread", "44:value 48:result"},
    {DISASM_GETNEXTADDR, 7, "", "44:address/8 52:result"},
    {DISASM_TOADDRESS, 7, "44:address/8", "44:address/8 52:result"},
    {DISASM_TONEXT, 7, "", "44:address/8 52:result"},
    {DISASM_TOPREV, 7, "", "44:address/8 52:result"},
    {DISASM_TOTARGET, 7, "", "44:address/8 52:result"},
    {INSPECT_ADDRESS, 8, "", "44:value 48:result"},
    {INSPECT_CHANGEINSPECTVALUE, 8, "44:index 48:text/t", "44:value 48:ret 52:result"},
    {INSPECT_CHANGEPROPERTYVALUE, 8, "44:index 48:text/t", "44:value 48:ret 52:result"},
    {INSPECT_ERRSTR, 8, "", "44:text/t 48:result"},
    {INSPECT_FLAGS, 8, "", "44:value 48:result"},
    {INSPECT_GETMEMBER, 8, "44:value", "44:name/t 48:typeName/t 52:value/t 56:values/20 76:result"},
    {INSPECT_GETMETH, 8, "44:value", "44:name/t 48:typeName/t 52:value/t 56:values/12 68:result"},
    {INSPECT_GETPROPERTY, 8, "44:value", "44:name/t 48:typeName/t 52:value/t 56:values/12 68:result"},
    {INSPECT_INSPECTRANGESTARTINDEX, 8, "", "44:value 48:result"},
    {INSPECT_INSPKIND, 8, "", "44:value 48:result"},
    {INSPECT_INSPRC, 8, "", "44:value 48:result"},
    {INSPECT_MEMBERCOUNT, 8, "", "44:value 48:result"},
    {INSPECT_METHODCOUNT, 8, "", "44:value 48:result"},
    {INSPECT_OBJECTSOURCEPOS, 8, "", "44:position/12 56:result"},
    {INSPECT_ORIGINALSTRING, 8, "", "44:text/t 48:result"},
    {INSPECT_PROPERTYCOUNT, 8, "", "44:value 48:result"},
    {INSPECT_REFRESHINSPECTOR, 8, "", "44:value 48:result"},
    {INSPECT_RESULTSAVAILABLE, 8, "", "44:value 48:result"},
    {INSPECT_SETDISPLAYFLAGS, 8, "44:value", "44:value 48:result"},
    {INSPECT_SETINSPECTRANGE, 8, "44:start 48:count", "44:result"},
    {INSPECT_TITLELINE, 8, "", "44:text/t 48:result"},
    {INSPECT_TYPENAME, 8, "", "44:text/t 48:result"},
    {INSPECT_VALUE, 8, "", "44:text/t 48:result"},
    {INSPECT_VERIFYINSPECTOR, 8, "", "44:value 48:result"},
    {ORBEVBKPT_GETFLAGS, 19, "", "44:first 48:second 52:third 56:result"},
    {ORBEVBKPT_ISVERIFIED, 19, "", "44:value 48:result"},
    {ORBEVBKPT_ISINVALID, 19, "", "44:value 48:result"},
    {ORBEVBKPT_OCCURINFO, 19, "", "44:event/40 84:ret 88:result"},
    {ORBEVBKPT_SETOPT, 19, "44:value", "44:ret 48:result"},
    {ORBEVBKPT_SETENABLE, 19, "44:value", "44:ret 48:result"},
    {PROCCLNT_ADDRTOSTRING, 10, "44:offset 48:kindAndSelector 52:segment 56:bufferSize",
     "44:text/t 48:value 52:result"},
    {PROCCLNT_FINDLINECODESITER, 10, "44:value", "44:value 48:result"},
    {PROCCLNT_GETSRCLINESITER, 10, "44:line 48:context", "44:value 48:result"},
    {PROCCLNT_NTFYNEWEVENTLOGDATA, 10, "", "44:result"},
    {PROCCLNT_NTFYNEWTHREAD, 10, "44:value", "44:proxy 48:result"},
    {PROCCLNT_NTFYPROCGONE, 10, "", "44:result"},
    {PROCCLNT_NTFYEVALUATORDELTA, 10, "44:kind 48:added", "44:proxy 48:result"},
    {PROCCLNT_NTFYTHREADGONE, 10, "44:value", "44:result"},
    {PROCCLNT_STOPONFIRSTADDR, 10, "44:address 48:thread", "44:value 48:result"},
    {PROC_ADDROFENCLOSINGPROCEDURE, 9, "44:value", "44:value 48:result"},
    {PROC_CLEARPENDINGLOGEVENTS, 9, "", "44:result"},
    {PROC_DELBKPT, 9, "44:breakpoint", "44:result"},
    {PROC_DISASMAT, 9, "44:address/8 52:textSize 56:reserved", "44:length 48:flags 52:text/t 56:ret 60:result"},
    {PROC_FINDLINECODES, 9, "44:position/i 48:iteration1 52:iteration2", "44:ret 48:result"},
    {PROC_FINDSOURCELINE, 9, "44:value", "44:word1 48:word2 52:position/12 64:result"},
    {PROC_GETDISASM, 9, "", "44:object 48:result"},
    {PROC_GETLINKNAME, 9, "44:address 48:bufferSize", "44:text/t 48:value 52:result"},
    {PROC_GETMEM, 9, "44:address 48:count", "44:unused 48:bytes/i 52:count 56:ret 60:result"},
    {PROC_GETNEARESTSYMNAME, 9, "44:address 48:bufferSize", "44:text/t 48:value 52:result"},
    {PROC_GETNEXTEVENT, 9, "", "44:event/280 324:more 328:result"},
    // The option record lies inline in the reply, and the value that it points at travels as an item of its own.
    {PROC_GETOPT, 9, "44:option/i",
     "44:structSize 48:kind 52:value/i 56:reserved1 60:reserved2 64:ret 68:result"},
    {PROC_GETSRCLINES, 9, "44:fileIndex 48:line 52:linkUnitId 56:context", "44:ret 48:result"},
    {PROC_GETEVALUATOR, 9, "44:value", "44:object 48:unused"},
    {PROC_GETEVALUATORIDS, 9, "44:value", "44:count 48:kinds/i 52:copied 56:reserved 60:result"},
    {PROC_GETLINKUNIT, 9, "44:value", "44:object 48:unused"},
    {PROC_GETTHREAD, 9, "44:value", "44:object 48:unused"},
    {PROC_ISEVALUATORBUSY, 9, "", "44:value 48:result"},
    {PROC_NEWADDRBKPT, 9, "44:callback 48:address/8 56:length 60:access", "44:object 48:result"},
    {PROC_NEWSRCBKPT, 9, "44:callback 48:createDisabled", "44:object 48:result"},
    {PROC_PROCOSINFO, 9, "", "44:processHandle 48:osProcessId 52:imageBase 56:ret 60:result"},
    {PROC_RESTART, 9, "44:arguments/t", "44:ret 48:result"},
    {PROC_RUN, 9, "", "44:ret 48:result"},
    {PROC_RUNTOFIRSTSOURCE, 9, "", "44:ret 48:result"},
    {PROC_SETMEM, 9, "44:address 48:count 52:bytes/i", "44:value 48:ret 52:result"},
    {PROC_SETORBEVBKPT, 9, "44:callback", "44:object 48:unused"},
    {PROC_SETOPT, 9, "44:option/i", "44:ret 48:result"},
    {PROC_STOP, 9, "", "44:ret 48:result"},
    {PROC_TERMINATE, 9, "44:value", "44:ret 48:result"},
    // The completion's texts travel as items of their own behind its record.
    {SESSIONCLNT_APICOMPLETE, 6, "44:record/i 48:errorText/t 52:resultText/t", "44:result"},
    {SESSIONCLNT_NTFYPROCOBJECTDELETED, 6, "44:value", "44:result"},
    {SESSIONCLNT_OSPROCITER, 6, "44:exeFileName/t 48:osProcessId", "44:value 48:result"},
    {SESSION_ATTACHPROCESS, 11, "44:callback 48:hostId 52:osProcessId 56:reserved", "44:processId 48:ret 52:unused"},
    {SESSION_CREATEPROCESS, 11, "44:callback 48:hostId 52:path/t 56:arguments/t 60:environment/t 64:directory/t",
     "44:processId 48:ret 52:unused"},
    {SESSION_DESTRUCT, 11, "", "44:unused1 48:unused2"},
    {SESSION_ENUMERATEOSPROCS, 11, "44:value", "44:value 48:ret 52:result"},
    {SESSION_GETPROC, 11, "44:value", "44:process 48:unused1 52:unused2"},
    {SESSION_START, 11, "44:callback", "44:unused"},
    {SRCBKPTCLNT_GETFN, 4, "", "44:text/t 48:result"},
    {SRCBKPTCLNT_GETLN, 4, "", "44:value 48:result"},
    {SRCBKPTCLNT_ONVERIFIED, 4, "44:isVerified 48:isInvalid", "44:result"},
    {SRCBKPTCLNT_WHENOCCURS, 4, "44:address 48:thread", "44:value 48:result"},
    {SRCBKPT_GETFLAGS, 0, "", "44:first 48:second 52:third 56:result"},
    {SRCBKPT_GETLOCS, 0, "44:value", "44:count 48:words/i 52:copied 56:result"},
    {SRCBKPT_ISINVALID, 0, "", "44:value 48:result"},
    {SRCBKPT_ISVERIFIED, 0, "", "44:value 48:result"},
    {SRCBKPT_NLOCATIONS, 0, "", "44:value 48:result"},
    {SRCBKPT_SETENABLE, 0, "44:value", "44:ret 48:result"},
    {SRCBKPT_SETOPT, 0, "44:value", "44:ret 48:result"},
    // The name of a unit or an entry point travels as a text, not as a word of the server's memory.
    {LINKUNITCLNT_COMPUNITINFO, 13, "44:name/t 48:value2 52:value3 56:value4", "44:value 48:result"},
    {LINKUNITCLNT_ENTRYPOINTINFO, 13, "44:name/t 48:value2 52:value3 56:value4", "44:value 48:result"},
    {LINKUNIT_BASEADDRESS, 12, "", "44:value 48:result"},
    {LINKUNIT_ENTRYPOINT, 12, "", "44:value 48:result"},
    {LINKUNIT_GETCOMPUNITCNT, 12, "", "44:value 48:ret 52:result"},
    {LINKUNIT_GETCOMPUNITNAMES, 12, "44:value", "44:ret 48:result"},
    {LINKUNIT_GETFILECNT, 12, "", "44:value 48:result"},
    {LINKUNIT_GETFILENAME, 12, "44:value", "44:text/t 48:result"},
    {LINKUNIT_GETFILEINDEX, 12, "44:name/t", "44:value 48:result"},
    {LINKUNIT_GETFUNCENTRYPOINTS, 12, "", "44:ret 48:result"},
    {LINKUNIT_HASDBGINFO, 12, "", "44:value 48:result"},
    {LINKUNIT_MODULENAME, 12, "", "44:text/t 48:result"},
    {LINKUNIT_PATHNAME, 12, "", "44:text/t 48:value 52:result"},
    {LINKUNIT_SETFILENAME, 12, "44:index 48:name/t", "44:ret 48:result"},
    {TCONTEXT_REGS, 14, "", "44:registers/i 48:result"},
    {THREADCLNT_NTFY1STCHANCEEXCEPTION, 16, "", "44:value 48:result"},
    {THREADCLNT_NTFYTHREAD, 16, "44:value", "44:result"},
    {THREAD_DELINSP, 15, "44:inspector", "44:result"},
    {THREAD_EVALCONDITION, 15, "44:expression/t 48:resultBuffer/t 52:bufferSize", "44:value 48:ret 52:result"},
    {THREAD_EVALUATE, 15,
     "44:expression/t 48:bufferSize 52:sideEffectsAllowed 56:fileIndex 60:line 64:linkUnitId 68:format/t",
     "44:text/t 48:editable 52:location 56:size 60:value 64:ret 68:result"},
    {THREAD_FAULTSTRING, 15, "", "44:text/t 48:result"},
    {THREAD_GETCALLCOUNT, 15, "", "44:value 48:result"},
    {THREAD_GETCALLHEADER, 15, "44:frame 48:headerSize", "44:text/t 48:result"},
    {THREAD_GETCALLPOS, 15, "44:value",
     "44:functionStart/12 56:functionEnd/12 68:flags 72:position/12 84:result"},
    {THREAD_GETCONTEXT, 15, "", "44:object 48:unused"},
    {THREAD_GETINTERPHOSTTHREAD, 15, "", "44:object 48:result"},
    {THREAD_GETINTERPTHREAD, 15, "", "44:object 48:result"},
    {THREAD_INSTRSTEP, 15, "", "44:ret 48:result"},
    {THREAD_INSTRSTEPOVER, 15, "", "44:ret 48:result"},
    {THREAD_MODIFY, 15, "44:expression/t 48:bufferSize", "44:text/t 48:value 52:ret 56:result"},
    {THREAD_NEWINSP, 15, "44:expression/t 48:position/i 52:options", "44:object 48:result"},
    {THREAD_NEWINSPLOCALS, 15, "44:position/i 48:options", "44:object 48:result"},
    {THREAD_RETURNFROMFUNCTION, 15, "", "44:ret 48:result"},
    {THREAD_STMTSTEP, 15, "44:value", "44:ret 48:result"},
    {THREAD_STMTSTEPOVER, 15, "44:value", "44:ret 48:result"},
    {THREAD_SUBINSP, 15, "44:parent 48:memberOrMethod 52:index", "44:object 48:result"},
    {THREAD_THREADOSINFO, 15, "",
     "44:threadHandle 48:osThreadId 52:reserved1 56:reserved2 60:exception/i 64:reserved3 68:ret 72:result"},
    {THREAD_THREADSTATE, 15, "", "44:value 48:result"},
    {THREAD_WHYSTOPPEDMASK, 15, "", "44:value 48:result"},
    {EVALUATORCLNT_NTFYLINKUNITDELTA, 18, "44:linkUnitId 48:added 52:hasDebugInfo", "44:proxy 48:result"},
    {EVALUATOR_GETLINKUNITIDS, 17, "44:value", "44:count 48:words/i 52:copied 56:result"},
    {EVALUATOR_ISCLASSDERIVED, 17, "44:derived/t 48:base/t", "44:value 48:result"},
};
// clang-format on

// What a field of a layout says.
struct LaidOut {
    uint32_t offset;
    std::string name;
    enum class Kind { word, inline_bytes, text, item } kind = Kind::word;
    uint32_t bytes = 4;
};

std::vector<LaidOut> parse_layout(std::string_view text)
{
    std::vector<LaidOut> fields;
    while (!text.empty()) {
        size_t end = text.find(' ');
        std::string_view entry = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        LaidOut field;
        size_t colon = entry.find(':');
        field.offset = static_cast<uint32_t>(std::stoul(std::string(entry.substr(0, colon))));
        std::string_view rest = entry.substr(colon + 1);
        size_t slash = rest.find('/');
        field.name = std::string(rest.substr(0, slash));
        if (slash != std::string_view::npos) {
            std::string_view kind = rest.substr(slash + 1);
            if (kind == "t")
                field.kind = LaidOut::Kind::text;
            else if (kind == "i")
                field.kind = LaidOut::Kind::item;
            else {
                field.kind = LaidOut::Kind::inline_bytes;
                field.bytes = static_cast<uint32_t>(std::stoul(std::string(kind)));
            }
        }
        fields.push_back(field);
    }
    return fields;
}

std::vector<std::string> declared_names(std::string_view names)
{
    std::vector<std::string> result;
    while (!names.empty()) {
        size_t comma = names.find(',');
        std::string_view name = names.substr(0, comma);
        while (!name.empty() && name.front() == ' ')
            name.remove_prefix(1);
        result.emplace_back(name);
        names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
    }
    return result;
}

// What the sample put into one declared field: the bytes that must stand inline at its offset, or the data of its
// item.
struct Put {
    bool item = false;
    Bytes bytes;
};

// Gives every field of a message a value of its own, and keeps what a text or an item points at.
struct Sampler {
    uint32_t next;
    std::deque<std::string> texts;
    std::deque<Bytes> data;

    Bytes word_bytes(std::initializer_list<uint32_t> words)
    {
        Bytes bytes;
        for (uint32_t word : words)
            for (int shift = 0; shift < 32; shift += 8)
                bytes.push_back(static_cast<uint8_t>(word >> shift));
        return bytes;
    }
    uint32_t fresh() { return next++ * 0x01010101u + 0x10203; }

    Put fill(uint32_t& value)
    {
        value = fresh();
        return {false, word_bytes({value})};
    }
    Put fill(DbkRet_t& value)
    {
        value.word = fresh();
        return {false, word_bytes({value.word})};
    }
    Put fill(HResult& value)
    {
        value = static_cast<HResult>(fresh());
        return {false, word_bytes({static_cast<uint32_t>(value)})};
    }
    Put fill(ServerId& value) { return fill(value.value); }
    Put fill(ProxyId& value) { return fill(value.value); }
    Put fill(DbkAddr_t& value)
    {
        value = {fresh(), fresh()};
        return {false, word_bytes({value.offset, value.kindAndSelector})};
    }
    Put fill(DbkCodePos& value)
    {
        value = {fresh(), fresh(), fresh()};
        return {false, word_bytes({value.fileIndex, value.line, value.linkUnitId})};
    }
    template <size_t count>
    Put fill(Words<count>& value)
    {
        Bytes bytes;
        for (uint32_t& word : value) {
            word = fresh();
            Bytes one = word_bytes({word});
            bytes.insert(bytes.end(), one.begin(), one.end());
        }
        return {false, bytes};
    }
    Put fill(Text& value)
    {
        const std::string& text = texts.emplace_back("text " + std::to_string(fresh()));
        value = text;
        Bytes bytes(text.begin(), text.end());
        bytes.push_back(0);
        return {true, bytes};
    }
    Put fill(TextBlock& value) { return fill(value.text); }
    template <FieldKind kind>
    Put fill(Item<kind>& value)
    {
        size_t size = kind == FieldKind::position         ? 12
                      : kind == FieldKind::err_info       ? 48
                      : kind == FieldKind::registers      ? 174
                      : kind == FieldKind::exception_info ? 84
                                                          : 9;
        Bytes& bytes = data.emplace_back(size);
        for (uint8_t& byte : bytes)
            byte = static_cast<uint8_t>(fresh());
        value = ByteSpan(bytes);
        return {true, bytes};
    }

    template <class Message>
    std::vector<Put> fill_all(Message& message)
    {
        std::vector<Put> puts;
        std::apply([&](auto&... field) { (puts.push_back(fill(field)), ...); }, message.fields());
        return puts;
    }
};

// The data of the item whose offset word names `offset`, walking the variable part as a receiver does.
std::optional<ByteSpan> item_at(ByteSpan packet, uint32_t fixedSize, uint32_t offset)
{
    size_t position = fixedSize + 16;
    while (position + 4 <= packet.size()) {
        uint32_t named = load<uint32_t>(packet.data() + position);
        auto length = static_cast<int32_t>(load<uint32_t>(packet.data() + named));
        if (length < 4)
            length = 4;
        if (named == offset)
            return packet.subspan(position + 4, static_cast<size_t>(length) - 4);
        position += static_cast<size_t>(length);
    }
    return std::nullopt;
}

// Checks one written message against its layout.
void check_against_layout(std::string_view what, const Bytes& packet, std::string_view declaredNames,
                          const std::vector<Put>& puts, const char* layoutText, uint32_t objectType)
{
    SCOPED_TRACE(std::string(what));
    std::vector<LaidOut> layout = parse_layout(layoutText);
    std::vector<std::string> names = declared_names(declaredNames);
    ASSERT_EQ(names.size(), puts.size());
    ASSERT_EQ(layout.size(), names.size()) << "the layout and the declaration have different fields";
    uint32_t fixedSize = 44;
    for (const LaidOut& field : layout)
        fixedSize = std::max(fixedSize, field.offset + field.bytes);
    ASSERT_GE(packet.size(), 44u);
    EXPECT_EQ(load<uint32_t>(packet.data() + 12), objectType);
    EXPECT_EQ(load<uint32_t>(packet.data() + 36), fixedSize) << "fixed size";
    for (const LaidOut& field : layout) {
        SCOPED_TRACE(field.name);
        auto found = std::find(names.begin(), names.end(), field.name);
        ASSERT_NE(found, names.end()) << "no field of that name";
        const Put& put = puts[static_cast<size_t>(found - names.begin())];
        bool isItem = field.kind == LaidOut::Kind::text || field.kind == LaidOut::Kind::item;
        ASSERT_EQ(put.item, isItem) << "an item on one side only";
        if (!isItem) {
            ASSERT_EQ(put.bytes.size(), field.bytes) << "width";
            EXPECT_THAT(ByteSpan(packet).subspan(field.offset, field.bytes), testing::ElementsAreArray(put.bytes));
            continue;
        }
        // The field holds its item's length, and the item names the field and holds the data.
        uint32_t length = 4 + static_cast<uint32_t>((put.bytes.size() + 3) / 4 * 4);
        EXPECT_EQ(load<uint32_t>(packet.data() + field.offset), length);
        std::optional<ByteSpan> data = item_at(packet, fixedSize, field.offset);
        ASSERT_TRUE(data) << "no item names the field";
        EXPECT_THAT(data->first(put.bytes.size()), testing::ElementsAreArray(put.bytes));
    }
}

template <class Request>
void check_message(const Layout& layout, uint32_t seed)
{
    std::string name = rtrans_name(static_cast<uint32_t>(Request::code));
    Sampler sampler{seed, {}, {}};

    Request request{};
    std::vector<Put> requestPuts = sampler.fill_all(request);
    Bytes requestBytes = encode_request(request, 77, 5).value();
    check_against_layout(name + " request", requestBytes, Request::field_names, requestPuts, layout.request,
                         layout.object);
    bool startsProcess = Request::code == SESSION_CREATEPROCESS || Request::code == SESSION_ATTACHPROCESS;
    EXPECT_EQ(load<uint32_t>(requestBytes.data() + 32), startsProcess ? 1u : 0u) << name;
    Decoded decodedRequest = decode_packet(requestBytes);
    ASSERT_TRUE(decodedRequest.packet) << name << ": " << decodedRequest.problem;
    // What is read back is what was written: written again, it gives the same bytes.
    auto requestBack = decode_request<Request>(*decodedRequest.packet);
    ASSERT_TRUE(requestBack) << name;
    EXPECT_EQ(encode_request(*requestBack, 77, 5), requestBytes) << name;

    typename Request::Reply reply{};
    std::vector<Put> replyPuts = sampler.fill_all(reply);
    Bytes replyBytes = encode_reply<Request>(reply, decodedRequest.header).value();
    check_against_layout(name + " reply", replyBytes, Request::Reply::field_names, replyPuts, layout.reply,
                         layout.object);
    EXPECT_EQ(load<uint32_t>(replyBytes.data() + 28), 5u) << name;
    Decoded decodedReply = decode_packet(replyBytes);
    ASSERT_TRUE(decodedReply.packet) << name << ": " << decodedReply.problem;
    auto replyBack = decode_reply<Request>(*decodedReply.packet);
    ASSERT_TRUE(replyBack) << name;
    EXPECT_EQ(encode_reply<Request>(*replyBack, decodedRequest.header), replyBytes) << name;
}

template <class... Requests>
void check_all(RequestList<Requests...>, std::map<RTrans, const Layout*>& byCode, size_t& checked)
{
    uint32_t seed = 1;
    (
        [&] {
            auto found = byCode.find(Requests::code);
            ASSERT_NE(found, byCode.end()) << rtrans_name(static_cast<uint32_t>(Requests::code)) << " has no layout";
            check_message<Requests>(*found->second, seed);
            seed += 100;
            byCode.erase(found);
            ++checked;
        }(),
        ...);
}

TEST(RemoteLayout, EveryRequestAndReplyIsWrittenFromItsDeclarationAsTheLayoutsSay)
{
    std::map<RTrans, const Layout*> byCode;
    for (const Layout& layout : layouts)
        byCode[layout.code] = &layout;
    ASSERT_EQ(byCode.size(), std::size(layouts));
    size_t checked = 0;
    check_all(AllRequests{}, byCode, checked);
    EXPECT_EQ(checked, std::size(layouts));
    for (const auto& [code, layout] : byCode)
        ADD_FAILURE() << rtrans_name(static_cast<uint32_t>(code)) << " is laid out but not declared";
}

} // namespace
} // namespace qz::dbk::remote
