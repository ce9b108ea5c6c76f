// The kernel's test client as a command: one debugging session from the command line.
//
//     dbkclient [--host NAME[:PORT]] PROGRAM.exe FILE:LINE [EXPRESSION...]
//
// starts the program (on the debug server that --host names, else here), puts a source breakpoint on FILE:LINE and
// runs to it, prints where it stopped, the call stack with arguments and the value of each expression, steps over
// one statement and prints the line and the values again, then runs the program to its end and prints its exit code.
// The kernel is the libVTRdbk41.so beside the command; the evaluator is the compiler library that COMPILERDLL names,
// else the libqzcomp.so beside the command. Errors go to standard error and end the command with status 1; no wait
// for the program lasts longer than a minute.
#include "debugger/win32src/client/answering_client.h"
#include "platform/bytes.h"
#include "platform/debug_format.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

using namespace qz::dbk;

namespace {

constexpr auto patience = std::chrono::seconds(60);
constexpr const char* tool = "dbkclient";

// The arguments of the kernel's operations that this client always gives the same way.
constexpr uint32_t created_enabled = 0; // newSrcBkPt: the breakpoint is armed at once
constexpr uint32_t to_first_source = 1; // stmtStepOver: a step that leaves the source runs on to the next line
constexpr uint32_t no_side_effects = 0; // evaluate: the expression may not change the program
constexpr uint32_t stop_here = 1;       // whenOccurs: the thread stops
constexpr uint32_t go_on = 0;           // whenOccurs: the thread goes on

// The offset of a function's first argument from the stack pointer at its entry, above the return address.
constexpr uint32_t first_argument = 4;

// The stamp that the linker writes into an image's file header; none when the file has no such header.
std::optional<uint32_t> image_stamp(qz::platform::ByteSpan image)
{
    using namespace qz::debug_format::image;
    qz::platform::ByteReader reader(image);
    reader.seek(60);
    reader.seek(reader.u32() + image_time_stamp_offset);
    const uint32_t stamp = reader.u32();
    return reader.ok() ? std::optional(stamp) : std::nullopt;
}

// The stamp of the image that a side file was written for, from its directory header; none when the file does not
// end as a side file does.
std::optional<uint32_t> side_file_stamp(qz::platform::ByteSpan side)
{
    using namespace qz::debug_format::image;
    if (side.size() < trailer_size)
        return std::nullopt;
    qz::platform::ByteReader reader(side);
    reader.seek(side.size() - trailer_size);
    const uint32_t signed_as = reader.u32(), distance = reader.u32();
    if ((signed_as != signature && signed_as != signature_extended) || distance > side.size())
        return std::nullopt;
    const size_t base = side.size() - distance;
    reader.seek(base + 4);
    reader.seek(base + reader.u32() + directory_image_stamp_offset);
    const uint32_t stamp = reader.u32();
    return reader.ok() ? std::optional(stamp) : std::nullopt;
}

// Whether the side file is whole but was written by another link than the one that made the program.
bool side_file_of_another_build(const std::string& program, const std::string& sideFile)
{
    const auto image = qz::platform::read_file(program);
    const auto side = qz::platform::read_file(sideFile);
    if (!image || !side)
        return false;
    const auto ofImage = image_stamp(*image), ofSide = side_file_stamp(*side);
    return ofImage && ofSide && *ofImage != *ofSide;
}

// The session's client, which also learns the program's link units and, through a breakpoint on ExitProcess, the
// code that the program ends with.
class SessionClient final : public client::AnsweringClient,
                            public IDbkEvaluatorClntOps,
                            public IDbkLinkUnitClntOps,
                            public IDbkBkPtClntOps {
public:
    HResult QueryInterface(const Guid& id, void** out) override { return AnsweringClient::QueryInterface(id, out); }
    uint32_t AddRef() override { return AnsweringClient::AddRef(); }
    uint32_t Release() override { return AnsweringClient::Release(); }

    HResult ntfyEvaluatorDelta(DbkEval kind, uint32_t added, IDbkEvaluatorClntOps** ops) override
    {
        if (added && (kind == DbkEval::QZC || kind == DbkEval::OSTREL))
            sourceEvaluatorCame = true;
        *ops = this;
        return 0;
    }
    HResult ntfyLinkUnitDelta(DbkLinkUnitId_t id, uint32_t added, uint32_t hasDebugInfo,
                              IDbkLinkUnitClntOps** ops) override
    {
        if (added)
            linkUnits.push_back(id);
        if (added && hasDebugInfo)
            debuggableUnits.push_back(id);
        *ops = this;
        return 0;
    }

    HResult entryPointInfo(const char* name, DbkTargetAddr address, uint32_t, uint32_t, uint32_t* result) override
    {
        if (name && std::strcmp(name, wantedEntry) == 0)
            entryAddress = address;
        *result = entryAddress == 0;
        return 0;
    }
    HResult compUnitInfo(const char*, uint32_t, uint32_t, uint32_t, uint32_t* result) override
    {
        *result = 0;
        return 0;
    }
    HResult compUnitEntryPointInfo() override { return 0; }
    HResult ntfyCompUnitDelta() override { return 0; }

    // The ExitProcess breakpoint: its argument is the exit code; the program goes on to end.
    HResult whenOccurs(DbkTargetAddr, IDbkThread* thread, uint32_t* answer) override
    {
        *answer = go_on;
        IDbkTContext* context = nullptr;
        thread->getContext(&context);
        const DbkRegisterBlock* registers = nullptr;
        if (context)
            context->regs(&registers);
        IDbkProc* proc = nullptr;
        thread->ourProc(&proc);
        uint32_t code = 0, read = 0;
        DbkRet_t ret;
        if (registers && proc)
            proc->getMem(registers->Esp + first_argument, sizeof code, reinterpret_cast<uint8_t*>(&code), &read, &ret);
        if (read == sizeof code) {
            exitCode = code;
            exitSeen = true;
        }
        if (proc)
            proc->Release();
        if (context)
            context->Release();
        return 0;
    }
    HResult onVerified(uint32_t, uint32_t) override { return 0; }

    std::vector<DbkLinkUnitId_t> linkUnits;
    std::vector<DbkLinkUnitId_t> debuggableUnits; // those with debug information
    // The kernel found debug information of a module and made its evaluator, whether or not it could read it: on a
    // remote host, whose files the client cannot see, this tells a damaged side file from a missing one.
    bool sourceEvaluatorCame = false;
    const char* wantedEntry = "";
    DbkTargetAddr entryAddress = 0;
    uint32_t exitCode = 0;
    bool exitSeen = false;
};

// The source breakpoint: it stops at every hit.
class LineBreakpoint final : public IDbkSrcBkPtClntOps {
public:
    LineBreakpoint(std::string file, uint32_t line) : file_(std::move(file)), line_(line) {}

    HResult QueryInterface(const Guid&, void** out) override
    {
        *out = nullptr;
        return qz::platform::E_NOINTERFACE;
    }
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
    HResult whenOccurs(DbkTargetAddr, IDbkThread* thread, uint32_t* answer) override
    {
        *answer = stop_here;
        thread->dbkThreadId(&stoppedThread);
        return 0;
    }
    HResult onVerified(uint32_t, uint32_t) override { return 0; }
    HResult getFn(const char** name) override
    {
        *name = file_.c_str();
        return 0;
    }
    HResult getLn(uint32_t* number) override
    {
        *number = line_;
        return 0;
    }

    DbkThreadId_t stoppedThread = 0; // the thread of the last hit

private:
    std::string file_;
    uint32_t line_;
};

// What an error code of the kernel means to the user.
const char* meaning(DbkErr code)
{
    switch (code) {
    case DbkErr::osRefused: return "the system refused";
    case DbkErr::busy: return "another operation is under way";
    case DbkErr::memoryAccess: return "the program's memory cannot be read or written";
    case DbkErr::wrongState: return "the program is not in a state for it";
    case DbkErr::cannotOpenFile: return "the executable file cannot be opened";
    case DbkErr::invalidExecutable: return "the file is not a valid executable";
    case DbkErr::evalError: return "the expression cannot be evaluated";
    case DbkErr::threadGone: return "the thread ended first";
    case DbkErr::remoteConnection: return "no connection to the host";
    default: return "the debugger refused";
    }
}

// The meaning of a failed result, with the system's code when the session's last error holds one, and the kernel's
// code when it has no meaning of its own here.
std::string result_text(DbkRet_t ret, IDbkSession* session)
{
    std::string text = meaning(ret.errCode());
    if (text == meaning(DbkErr::none))
        text += " (error " + std::to_string(static_cast<uint32_t>(ret.errCode())) + ")";
    DbkErrInfo info;
    DbkRet_t got;
    if (ret.count() == DbkRet_t::detailsInLastError && session->getLastErrInfo(&info, &got) == 0 && got.isOk() &&
        info.kind == DbkErrInfoKind::OS_ERR)
        text += " (system error " + std::to_string(info.payload.os.code) + ")";
    return text;
}

// A program on a host is opened there, by the server: a name without its folder in the folder that the server runs
// in, never in this one, which a user who built the program here may expect.
std::string where_the_server_looked(const std::string& program)
{
    const size_t slash = program.find_last_of('/');
    if (slash == std::string::npos)
        return "it was looked for on the server, in the folder that dbkserver runs in (which it says as it starts), "
               "not in this one: name the program by its path on the server";
    if (program[0] != '/')
        return "it was looked for on the server, in " + program.substr(0, slash) +
               " below the folder that dbkserver runs in (which it says as it starts)";
    return "it was looked for on the server, in " + (slash == 0 ? std::string("/") : program.substr(0, slash));
}

struct Request {
    std::string host;
    std::string program;
    std::string file;
    uint32_t line = 0;
    std::vector<std::string> expressions;
};

bool parse(int argc, char** argv, Request& request)
{
    int at = 1;
    if (at + 1 < argc && std::strcmp(argv[at], "--host") == 0) {
        request.host = argv[at + 1];
        at += 2;
    }
    if (at + 2 > argc)
        return false;
    request.program = argv[at++];
    const std::string place = argv[at++];
    const size_t colon = place.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    const char* digits = place.c_str() + colon + 1;
    const char* end = place.c_str() + place.size();
    const auto [stop, error] = std::from_chars(digits, end, request.line);
    if (error != std::errc() || stop != end || request.line == 0)
        return false;
    request.file = place.substr(0, colon);
    for (; at < argc; ++at)
        request.expressions.emplace_back(argv[at]);
    return true;
}

class Session {
public:
    Session(IDbkSession* session, SessionClient& client) : session_(session), client_(client) {}

    ~Session()
    {
        if (bkPt_)
            bkPt_->Release();
        if (thread_)
            thread_->Release();
        if (proc_ && !client_.gone) {
            DbkRet_t ret;
            proc_->terminate(0, &ret);
            client::wait_for_end(session_, client_, std::chrono::seconds(5));
        }
        if (proc_)
            proc_->Release();
        DbkRet_t ret;
        session_->destruct(&ret);
        session_->Release();
    }

    int run(const Request& request)
    {
        const bool done = start(request) && stopAtLine(request) && stepOverAndRunOn(request);
        if (!done)
            return 1;
        if (!client_.exitSeen) {
            complainOfEnd(request, Missed::exitCode);
            return 1;
        }
        std::printf("%s ended with exit code %u\n", request.program.c_str(), client_.exitCode);
        return 0;
    }

private:
    // The program, on its host, stopped at its first address.
    bool start(const Request& request)
    {
        DbkRet_t ret;
        if (!request.host.empty()) {
            session_->connectToHost(request.host.c_str(), nullptr, &host_, &ret);
            if (!ret.isOk())
                return complain("cannot connect to " + request.host, ret);
        }
        client_.stopAtFirstAddress = true;
        DbkProcId_t id = 0;
        session_->createProcess(&id, &client_, host_, request.program.c_str(), nullptr, nullptr, nullptr, &ret);
        if (!ret.isOk() && ret.errCode() == DbkErr::cannotOpenFile && !request.host.empty())
            return complain("cannot start " + request.program + " on " + request.host, ret,
                            where_the_server_looked(request.program));
        if (!ret.isOk())
            return complain("cannot start " + request.program, ret);
        session_->getProc(id, &proc_, &ret);
        if (!proc_ || !client::wait_for_stop(session_, client_, 1, patience))
            return complain(request.program + " did not start");
        proc_->getThread(client_.mainThread, &thread_);
        return thread_ || complain(request.program + " has no thread");
    }

    // The first stop at the line, shown with the call stack and the values.
    bool stopAtLine(const Request& request)
    {
        line_ = std::make_unique<LineBreakpoint>(request.file, request.line);
        proc_->newSrcBkPt(line_.get(), created_enabled, &bkPt_);
        uint32_t invalid = 1;
        if (bkPt_)
            bkPt_->isInvalid(&invalid);
        if (invalid)
            return complainOfNoCode(request);
        watchExit();
        switch (runUntil([&] { return line_->stoppedThread != 0; })) {
        case Run::arrived: break;
        case Run::ended: return complainOfEnd(request, Missed::line);
        case Run::late: return complain(request.program + " did not reach the line");
        case Run::fault: return complainOfFault(request);
        case Run::refused: return complain("cannot run " + request.program, refusal_);
        }
        followStoppedThread();
        std::printf("stopped at %s in %s\n", here().c_str(), function().c_str());
        printCallStack();
        printValues(request.expressions);
        return true;
    }

    // One statement step over, shown with the values, then the run to the end; a step out of the program's last
    // line ends with the program.
    bool stepOverAndRunOn(const Request& request)
    {
        DbkRet_t ret;
        thread_->stmtStepOver(to_first_source, &ret);
        if (ret.isErr())
            return complain("cannot step", ret);
        const long stops = client_.stops + 1;
        // A fault in the step stops the thread and cuts the step short.
        const bool stepped = client::pump_until(session_, client_, patience, [&] {
            return client_.stops >= stops &&
                   (!ret.isDeferred() || client_.completion(ret.deferredNumber()) || stoppedBy(DbkTStop::FAULT));
        });
        if (!stepped && client_.gone) {
            std::printf("stepped over to the end\n");
            return true;
        }
        if (!stepped)
            return complain("the step did not end");
        if (stoppedBy(DbkTStop::FAULT))
            return complainOfFault(request);
        std::printf("stepped over to %s\n", here().c_str());
        printValues(request.expressions);
        proc_->delBkPt(bkPt_);
        return runToEnd(request);
    }

    bool runToEnd(const Request& request)
    {
        switch (runUntil([] { return false; })) {
        case Run::ended: return true;
        case Run::fault: return complainOfFault(request);
        case Run::refused: return complain("cannot run " + request.program, refusal_);
        default: return complain(request.program + " did not end");
        }
    }

    enum class Run { arrived, ended, fault, late, refused };

    // Runs the program until a stop where `arrived` holds. Its other stops (its own breakpoints, the start of a
    // thread) are passed over; a fault ends the run, since the program cannot go on from it.
    template <class Arrived>
    Run runUntil(Arrived arrived)
    {
        const auto deadline = client::Clock::now() + patience;
        for (;;) {
            proc_->run(&refusal_);
            if (refusal_.isErr())
                return Run::refused;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - client::Clock::now());
            const bool stopped = left.count() > 0 && client::wait_for_stop(session_, client_, client_.stops + 1, left);
            if (client_.gone)
                return Run::ended;
            if (!stopped)
                return Run::late;
            if (arrived())
                return Run::arrived;
            if (stoppedBy(DbkTStop::FAULT))
                return Run::fault;
        }
    }

    // The rest of the session is about the thread that met the line, which need not be the first.
    void followStoppedThread()
    {
        IDbkThread* stopped = nullptr;
        if (line_->stoppedThread && line_->stoppedThread != client_.mainThread)
            proc_->getThread(line_->stoppedThread, &stopped);
        if (!stopped)
            return;
        thread_->Release();
        thread_ = stopped;
    }

    bool stoppedBy(DbkTStop reason)
    {
        uint32_t mask = 0;
        thread_->whyStoppedMask(&mask);
        return (mask & static_cast<uint32_t>(reason)) != 0;
    }

    bool complainOfFault(const Request& request)
    {
        const char* text = nullptr;
        thread_->faultString(&text);
        return complain(request.program + " stopped at " + here() + " on a fault" +
                        (text && text[0] ? std::string(": ") + text : std::string()));
    }

    enum class Missed { line, exitCode };

    // How the program ended without what was asked of it, the line or its exit code: with the connection to its
    // host, killed, or by its own exit before the line.
    bool complainOfEnd(const Request& request, Missed missed)
    {
        const std::string before = missed == Missed::line ? " before it reached the line" : "";
        if (hostLost())
            return complain("the connection to " + request.host + " was lost: " + request.program + " ended with it" +
                            before);
        if (!client_.exitSeen)
            return complain(request.program + " was killed: it ended without an exit code" + before);
        return complain(request.program + " ended with exit code " + std::to_string(client_.exitCode) + before);
    }

    // Whether the host no longer answers; the kernel tells of a lost connection only as the end of its programs.
    bool hostLost()
    {
        if (host_ == 0)
            return false;
        uint32_t count = 0;
        DbkRet_t ret;
        session_->enumerateOSProcs(host_, &count, &ret);
        return ret.isErr();
    }

    // Why a line has no code: the program has no debug information, or only in a side file of another build, or none
    // that can be read, or none for the file, or the line holds no statement.
    bool complainOfNoCode(const Request& request)
    {
        const std::string sideFile = std::string(qz::platform::without_extension(request.program)) + ".zds";
        if (client_.debuggableUnits.empty() && request.host.empty() &&
            side_file_of_another_build(request.program, sideFile))
            return complain(request.program + " has no debug information that can be read: " + sideFile +
                            " belongs to another build of it: link it again with -v");
        const bool sideFileFound =
            request.host.empty() ? qz::platform::file_exists(sideFile) : client_.sourceEvaluatorCame;
        if (client_.debuggableUnits.empty() && sideFileFound)
            return complain(request.program + " has no debug information that can be read: " + sideFile +
                            " is damaged");
        if (client_.debuggableUnits.empty())
            return complain(request.program + " has no debug information: compile it with -v, which writes " +
                            sideFile + " beside it");
        if (!hasSourceFile(request.file))
            return complain(request.file + " is not a source file of " + request.program);
        if (const std::optional<uint32_t> lines = sourceLineCount(request); lines && request.line > *lines)
            return complain(request.file + ":" + std::to_string(request.line) + " is past the end of " + request.file +
                            ", which has " + std::to_string(*lines) + " lines");
        return complain(request.file + ":" + std::to_string(request.line) + " has no code");
    }

    // The lines of the source file as it is named, or as it lies beside the program; none when neither can be read.
    static std::optional<uint32_t> sourceLineCount(const Request& request)
    {
        std::optional<std::string> text = qz::platform::read_text_file(request.file);
        if (!text && request.host.empty())
            text =
                qz::platform::read_text_file(std::string(qz::platform::directory_of(request.program)) + request.file);
        if (!text)
            return std::nullopt;
        const auto breaks = static_cast<uint32_t>(std::count(text->begin(), text->end(), '\n'));
        return breaks + (!text->empty() && text->back() != '\n');
    }

    // Whether a module's debug information names the file, by its name without folders, in any letter case.
    bool hasSourceFile(const std::string& file)
    {
        const std::string_view wanted = qz::platform::file_name_of(file);
        bool found = false;
        for (const DbkLinkUnitId_t id : client_.debuggableUnits) {
            IDbkLinkUnit* unit = nullptr;
            proc_->getLinkUnit(id, &unit);
            if (!unit)
                continue;
            uint32_t count = 0;
            unit->getFileCnt(&count);
            for (uint32_t index = 1; index <= count && !found; ++index) {
                const char* name = nullptr;
                unit->getFileName(index, &name);
                found = name && strcasecmp(std::string(qz::platform::file_name_of(name)).c_str(),
                                           std::string(wanted).c_str()) == 0;
            }
            unit->Release();
        }
        return found;
    }

    // A line on standard error; false, for the step that fails.
    // "dbkclient: WHAT: WHY: MORE", the kernel's reason for WHY and the parts that are empty left out.
    bool complain(const std::string& what, DbkRet_t ret = DbkRet_t::ok(), const std::string& more = {})
    {
        const std::string why = ret.isErr() ? ": " + result_text(ret, session_) : "";
        std::fprintf(stderr, "%s: %s%s%s\n", tool, what.c_str(), why.c_str(),
                     more.empty() ? "" : (": " + more).c_str());
        return false;
    }

    // "FILE:LINE" of where the thread stands, its file as the program's debug information names it.
    std::string here()
    {
        const uint32_t eip = instructionPointer();
        uint32_t start = 0, size = 0;
        DbkCodePos position;
        proc_->findSourceLine(eip, &start, &size, &position);
        if (position.line == 0) {
            char text[16];
            std::snprintf(text, sizeof text, "0x%08x", eip);
            return text;
        }
        std::string file = "?";
        IDbkLinkUnit* unit = nullptr;
        proc_->getLinkUnit(position.linkUnitId, &unit);
        const char* name = nullptr;
        if (unit)
            unit->getFileName(position.fileIndex, &name);
        if (name)
            file = name;
        if (unit)
            unit->Release();
        return file + ":" + std::to_string(position.line);
    }

    std::string function()
    {
        char name[256] = {};
        uint32_t found = 0;
        proc_->getNearestSymName(instructionPointer(), name, sizeof name, &found);
        return found && name[0] ? name : "?";
    }

    uint32_t instructionPointer()
    {
        IDbkTContext* context = nullptr;
        thread_->getContext(&context);
        DbkTargetAddr address = 0;
        if (context) {
            context->currAddr(&address);
            context->Release();
        }
        return address;
    }

    void printCallStack()
    {
        uint32_t count = 0;
        thread_->getCallCount(&count);
        std::printf("call stack:\n");
        for (uint32_t frame = 1; frame <= count; ++frame) {
            char header[512] = {};
            thread_->getCallHeader(frame, header, sizeof header);
            std::printf("  %u %s\n", frame, header);
        }
    }

    // Each expression as the evaluator gives it, or its message; a call into the program completes later.
    void printValues(const std::vector<std::string>& expressions)
    {
        for (const std::string& expression : expressions) {
            char text[1024] = {};
            uint32_t editable = 0, location = 0, size = 0;
            int32_t status = 0;
            DbkRet_t ret;
            // Position 0 is where the thread stopped; no format gives the evaluator's own.
            thread_->evaluate(expression.c_str(), text, sizeof text, &editable, no_side_effects, 0, 0, 0, nullptr,
                              &location, &size, &status, &ret);
            if (ret.isDeferred()) {
                const DbkErrInfo* done = nullptr;
                client::pump_until(session_, client_, patience,
                                   [&] { return (done = client_.completion(ret.deferredNumber())) != nullptr; });
                if (!done) {
                    std::printf("%s: no result\n", expression.c_str());
                    continue;
                }
                ret = done->status == DbkStatus::OK ? DbkRet_t::ok() : DbkRet_t::err(done->errCode);
                status = done->status == DbkStatus::OK ? 0 : 1;
                if (done->payload.eval.resultText && done->payload.eval.resultText != text)
                    std::snprintf(text, sizeof text, "%s", done->payload.eval.resultText);
                else if (done->payload.eval.errorText)
                    std::snprintf(text, sizeof text, "%s", done->payload.eval.errorText);
            }
            if (status == 0 && !ret.isErr())
                std::printf("%s = %s\n", expression.c_str(), text);
            else
                std::printf("%s: %s\n", expression.c_str(), text[0] ? text : result_text(ret, session_).c_str());
        }
    }

    // A breakpoint on the ExitProcess of the program's kernel32 tells the exit code; without one it stays unknown.
    void watchExit()
    {
        client_.wantedEntry = "ExitProcess";
        for (const DbkLinkUnitId_t id : client_.linkUnits) {
            IDbkLinkUnit* unit = nullptr;
            proc_->getLinkUnit(id, &unit);
            if (!unit)
                continue;
            const char* name = nullptr;
            unit->moduleName(&name);
            if (name && strcasecmp(name, "kernel32.dll") == 0) {
                DbkRet_t ret;
                unit->setClntOps(&client_);
                unit->getFuncEntryPoints(&ret);
            }
            unit->Release();
            if (client_.entryAddress)
                break;
        }
        if (!client_.entryAddress)
            return;
        IDbkAddrBkPt* exit = nullptr;
        proc_->newAddrBkPt(&client_, DbkAddr_t::flat(client_.entryAddress), 1, DbkAccess::EXEC, &exit);
        if (exit)
            exit->Release();
    }

    IDbkSession* session_;
    SessionClient& client_;
    DbkHostId_t host_ = 0; // 0 for this machine
    IDbkProc* proc_ = nullptr;
    IDbkThread* thread_ = nullptr;
    std::unique_ptr<LineBreakpoint> line_; // outlives the breakpoint, which the session releases last
    IDbkSrcBkPt* bkPt_ = nullptr;
    DbkRet_t refusal_; // of the last run
};

// The directory of this command, with its closing slash.
std::string own_directory(const char* self)
{
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    const std::string file = length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string(self);
    return file.substr(0, file.find_last_of('/') + 1);
}

} // namespace

int main(int argc, char** argv)
{
    Request request;
    if (!parse(argc, argv, request)) {
        std::fputs("usage: dbkclient [--host NAME[:PORT]] PROGRAM.exe FILE:LINE [EXPRESSION...]\n", stderr);
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string directory = own_directory(argv[0]);
    setenv("COMPILERDLL", (directory + "libqzcomp.so").c_str(), 0);
    SessionClient client;
    IDbkSession* session = client::open_session(directory + "libVTRdbk41.so", tool, client);
    if (!session)
        return 1;
    return Session(session, client).run(request);
}
