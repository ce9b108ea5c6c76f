// Random well-formed requests to the debug server: every header is sound and names a message of the client, but the
// object that it addresses, the words, texts and buffers that it carries and the state that the session is in are
// drawn at random, with real programs that start, stop, run and end among them. The fuzzer answers the server as a
// debugger does, so that its programs stay alive: it stops each at its first instruction and keeps the ids of the
// processes and threads that it is told of, and a good share of its requests reach them. Whatever comes, the server
// answers every request, raises no assertion, does not crash and ends when it is told to. The draws are seeded, so
// that a failure names the seed and the request that shows it.
#include "tests/kernel/remote_server.h"

#include "debugger/win32src/remote/rcomm.h"
#include "debugger/win32src/remote/rprotocol.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <poll.h>
#include <random>
#include <sys/wait.h>

namespace qz::test {
namespace {

using namespace dbk::remote;

#ifdef __SANITIZE_ADDRESS__
constexpr int requestsPerSeed = 3000; // four seeds: twelve thousand requests in the sanitized run
#else
constexpr int requestsPerSeed = 600;
#endif
// However slow the machine, a seed ends after this; the requests sent by then count.
constexpr auto seedBound = std::chrono::seconds(45);

class Draw {
public:
    explicit Draw(uint32_t seed) : engine_(seed) {}
    uint32_t below(uint32_t bound) { return std::uniform_int_distribution<uint32_t>(0, bound - 1)(engine_); }
    bool chance(uint32_t percent) { return below(100) < percent; }
    uint32_t any() { return static_cast<uint32_t>(engine_()); }
    template <class T>
    const T& pick(const std::vector<T>& from)
    {
        return from[below(static_cast<uint32_t>(from.size()))];
    }

private:
    std::mt19937 engine_;
};

class RequestFuzzer {
public:
    RequestFuzzer(uint32_t seed, std::vector<std::string> programs, ServerProgram& server)
        : draw_(seed), programs_(std::move(programs)), server_(server)
    {
        for (const MessageSchema& schema : all_schemas())
            if (schema.sender == Sender::client)
                requests_.push_back(&schema);
    }

    // Sends `count` requests, connecting again after each session that ends; the failures that it met.
    std::vector<std::string> run(int count)
    {
        const auto deadline = std::chrono::steady_clock::now() + seedBound;
        for (sent_ = 0; sent_ < count && failures_.empty() && std::chrono::steady_clock::now() < deadline; ++sent_) {
            if (!client_ && !connect())
                break;
            send_one();
            collect_output();
        }
        collect_output();
        if (output_.find("Assertion failure") != std::string::npos)
            failures_.push_back("an assertion: " + output_.substr(output_.find("Assertion failure"), 400));
        return failures_;
    }
    int sent() const { return sent_; }
    // The requests that went to a process or a thread that the server had named in the same session.
    int toLiveObjects() const { return toLive_; }

private:
    bool connect()
    {
        std::string problem;
        client_ = RPacketTransp::clntInit(*resolve_ipv4("127.0.0.1"), static_cast<uint16_t>(server_.port()),
                                          ConnectionLimits{platform::Milliseconds{30000}}, &problem);
        if (!client_) {
            failures_.push_back("no connection after " + std::to_string(sent_) + " requests: " + problem);
            return false;
        }
        client_->set_request_handler([this](const Received& request) { answer(request); });
        kernelProcs_.clear();
        kernelThreads_.clear();
        procs_.clear();
        threads_.clear();
        RPacketRqst start(RTrans::SESSION_START, 0, client_->next_sequence());
        start.word(0);
        if (!client_->sendRqstAndWait(*start.finish())) {
            failures_.push_back("no session after " + std::to_string(sent_) + " requests");
            return false;
        }
        return true;
    }

    // Most requests go to the few objects that the server has made; some to any id at all.
    uint32_t object_id() { return draw_.chance(85) ? draw_.below(4) : draw_.any(); }
    // A process or a thread that the server named, most of the time when there is one.
    uint32_t target_id(RObj object)
    {
        const std::vector<uint32_t>& known = object == RObj::PROC ? procs_ : threads_;
        return !known.empty() && draw_.chance(80) ? draw_.pick(known) : object_id();
    }
    static void learn(std::vector<uint32_t>& into, uint32_t id)
    {
        if (id != 0xFFFFFFFF && std::ranges::find(into, id) == into.end())
            into.push_back(id);
    }

    uint32_t word()
    {
        switch (draw_.below(6)) {
        case 0: return 0;
        case 1: return 1;
        case 2: return draw_.below(16);
        case 3: return 0x401000 + draw_.below(0x2000);
        case 4: return 0xFFFFFFFF;
        default: return draw_.any();
        }
    }

    std::optional<std::string> text()
    {
        switch (draw_.below(7)) {
        case 0: return std::nullopt;
        case 1: return std::string();
        case 2: return draw_.pick(programs_);
        case 3: return std::string(draw_.pick(std::vector<std::string>{"1+2", "main", "x", "*(int*)0", "counts[1]"}));
        case 4: return std::string(draw_.below(300) + 1, static_cast<char>('a' + draw_.below(26)));
        default: {
            std::string garbage(draw_.below(24), ' ');
            for (char& c : garbage)
                c = static_cast<char>(1 + draw_.below(255));
            return garbage;
        }
        }
    }

    std::optional<Bytes> bytes(FieldKind kind)
    {
        size_t size = 0;
        switch (kind) {
        case FieldKind::position: size = 12; break;
        case FieldKind::err_info: size = 48; break;
        case FieldKind::registers: size = 174; break;
        case FieldKind::exception_info: size = 84; break;
        case FieldKind::option: size = draw_.chance(70) ? 20 : draw_.below(64); break;
        default:
            if (draw_.chance(15))
                return std::nullopt;
            size = draw_.below(80);
        }
        if (kind == FieldKind::position && draw_.chance(20))
            return std::nullopt;
        Bytes data(size);
        for (uint8_t& b : data)
            b = static_cast<uint8_t>(draw_.chance(50) ? 0 : draw_.below(256));
        // An option record names a kind that the kernel knows, most of the time.
        if (kind == FieldKind::option && size >= 4 && draw_.chance(80))
            data[0] = static_cast<uint8_t>(draw_.below(12));
        return data;
    }

    void fill(PacketWriter& writer, RTrans code, std::span<const FieldKind> fields)
    {
        bool first = true;
        for (FieldKind kind : fields) {
            // The kernel's ids that the server told of, for the requests that name a process or a thread by them.
            const std::vector<uint32_t>* ids = code == RTrans::SESSION_GETPROC  ? &kernelProcs_
                                               : code == RTrans::PROC_GETTHREAD ? &kernelThreads_
                                                                                : nullptr;
            const bool known = first && ids && !ids->empty() && kind != FieldKind::text && !is_item(kind);
            first = false;
            if (known && draw_.chance(80)) {
                writer.word(draw_.pick(*ids));
                continue;
            }
            switch (kind) {
            case FieldKind::text: writer.text(text()); break;
            case FieldKind::proxy_id: writer.word(draw_.below(6)); break;
            case FieldKind::object_id: writer.word(object_id()); break;
            default:
                if (is_item(kind)) {
                    auto data = bytes(kind);
                    writer.item(data ? std::optional<ByteSpan>(*data) : std::nullopt);
                } else {
                    writer.word(word());
                }
            }
        }
    }

    // The lifecycle of a program comes more often than a draw among all the messages would bring it.
    const MessageSchema& next_schema()
    {
        static const RTrans lifecycle[] = {RTrans::SESSION_CREATEPROCESS,
                                           RTrans::SESSION_GETPROC,
                                           RTrans::PROC_RUN,
                                           RTrans::PROC_STOP,
                                           RTrans::PROC_TERMINATE,
                                           RTrans::PROC_RESTART,
                                           RTrans::PROC_GETTHREAD,
                                           RTrans::PROC_GETEVALUATOR,
                                           RTrans::PROC_GETLINKUNIT,
                                           RTrans::THREAD_GETCONTEXT,
                                           RTrans::SESSION_ATTACHPROCESS};
        if (draw_.chance(25)) {
            const RTrans code = lifecycle[draw_.below(std::size(lifecycle))];
            return *find_schema(static_cast<uint32_t>(code));
        }
        // A session's end comes seldom, so that the states of a session have their time.
        for (;;) {
            const MessageSchema* schema = requests_[draw_.below(static_cast<uint32_t>(requests_.size()))];
            if (schema->code != RTrans::SESSION_DESTRUCT || draw_.chance(3))
                return *schema;
        }
    }

    void send_one()
    {
        const MessageSchema& schema = next_schema();
        const uint32_t id = schema.object == RObj::SESSION                                 ? 0
                            : schema.object == RObj::PROC || schema.object == RObj::THREAD ? target_id(schema.object)
                                                                                           : object_id();
        const std::vector<uint32_t>& live = schema.object == RObj::PROC ? procs_ : threads_;
        if ((schema.object == RObj::PROC || schema.object == RObj::THREAD) && std::ranges::find(live, id) != live.end())
            ++toLive_;
        RPacketRqst writer(schema.code, id, client_->next_sequence());
        if (schema.code == RTrans::SESSION_CREATEPROCESS) {
            // Mostly a real program, so that there are processes to drive.
            writer.word(draw_.below(6)).word(0);
            writer.text(draw_.chance(80) ? std::optional(draw_.pick(programs_)) : text());
            for (int i = 0; i < 3; ++i)
                writer.text(draw_.chance(60) ? std::nullopt : text());
        } else {
            fill(writer, schema.code, schema.request);
        }
        auto bytes = writer.finish();
        if (!bytes) {
            failures_.push_back(std::string("the fuzzer wrote a broken ") +
                                rtrans_name(static_cast<uint32_t>(schema.code)));
            return;
        }
        last_ = std::string(rtrans_name(static_cast<uint32_t>(schema.code))) + " to object " + std::to_string(id);
        recent_.push_back(last_);
        if (recent_.size() > 12)
            recent_.pop_front();
        auto reply = client_->sendRqstAndWait(*bytes);
        if (reply)
            learn_from(schema.code, reply->packet);
        const bool ended = schema.code == RTrans::SESSION_DESTRUCT;
        if (!reply && !ended) {
            collect_output();
            failures_.push_back("no answer to request " + std::to_string(sent_) + ", " + last_ +
                                (server_alive() ? " (the server lives)" : " (the server is gone)") +
                                "; the requests before it: " + history() +
                                "; what the server said last: " + last_words());
        }
        if (ended || client_->closed())
            client_.reset();
    }

    // The processes and threads that a reply names.
    void learn_from(RTrans code, const RPacket& reply)
    {
        if (reply.field_count() == 0)
            return;
        if (code == RTrans::SESSION_CREATEPROCESS || code == RTrans::SESSION_ATTACHPROCESS) {
            if (auto started = decode_reply<RP_Session_createProcess_Rqst>(reply); started && started->ret.isOk())
                learn(kernelProcs_, started->processId);
        } else if (code == RTrans::SESSION_GETPROC) {
            learn(procs_, reply.word(0));
        } else if (code == RTrans::PROC_GETTHREAD) {
            learn(threads_, reply.word(0));
        }
    }

    // Answers a call-back of the server with words of the reply's shape: the server must cope with what a client says.
    // The fuzzer stops most programs at their first instruction, so that they live on, and takes the threads that
    // the server tells of.
    void answer(const Received& request)
    {
        const MessageSchema& schema = request.packet.schema();
        const RTrans code = request.packet.code();
        bool stopHere = false;
        if (code == RTrans::PROCCLNT_STOPONFIRSTADDR) {
            stopHere = draw_.chance(90);
            if (auto call = decode_request<RP_ProcClnt_stopOnFirstAddr_Rqst>(request.packet))
                learn(threads_, call->thread.value);
        } else if (code == RTrans::PROCCLNT_NTFYNEWTHREAD) {
            if (auto call = decode_request<RP_ProcClnt_ntfyNewThread_Rqst>(request.packet))
                learn(kernelThreads_, call->value);
        }
        RPacketRepl writer(request.packet.header());
        bool first = true;
        for (FieldKind kind : schema.reply) {
            const bool answerWord = std::exchange(first, false) && code == RTrans::PROCCLNT_STOPONFIRSTADDR;
            if (answerWord)
                writer.word(stopHere ? 1 : 0);
            else if (kind == FieldKind::text)
                writer.text(draw_.chance(50) ? std::optional<std::string>("x") : text());
            else if (kind == FieldKind::proxy_id)
                writer.word(draw_.below(6));
            else if (is_item(kind)) {
                auto data = bytes(kind);
                writer.item(data ? std::optional<ByteSpan>(*data) : std::nullopt);
            } else
                writer.word(draw_.chance(50) ? 0 : word());
        }
        if (auto bytes = writer.finish())
            client_->send_reply(*bytes);
    }

    bool server_alive() { return ::kill(server_.pid(), 0) == 0 && ::waitpid(server_.pid(), nullptr, WNOHANG) == 0; }

    void collect_output() { output_ += server_.output(); }
    // The end of what the server said, or a sanitizer's report from its start.
    std::string last_words() const
    {
        const size_t report = output_.find("ERROR: AddressSanitizer");
        if (report != std::string::npos)
            return output_.substr(report, 8000);
        return output_.substr(output_.size() > 4000 ? output_.size() - 4000 : 0);
    }
    std::string history() const
    {
        std::string text;
        for (const std::string& request : recent_)
            text += request + ", ";
        return text;
    }

    Draw draw_;
    std::vector<std::string> programs_;
    ServerProgram& server_;
    std::vector<const MessageSchema*> requests_;
    std::unique_ptr<RPacketTransp> client_;
    std::vector<std::string> failures_;
    std::string output_;
    std::string last_;
    std::deque<std::string> recent_;
    int sent_ = 0;
    int toLive_ = 0;
    // Of the session: the kernel's ids of its processes and threads, and the server's ids of those it handed out.
    std::vector<uint32_t> kernelProcs_, kernelThreads_, procs_, threads_;
};

class ServerFuzz : public KernelSession, public testing::WithParamInterface<uint32_t> {};

TEST_P(ServerFuzz, EveryRequestIsAnsweredWithoutACrashAHangOrAnAssertion)
{
    const std::vector<std::string> programs = {compile("exit7"), compile("evalprog", "-v"), compile("spin")};
    ServerProgram server({.manyClients = true, .withErrors = true});
    ASSERT_TRUE(server.listening());
    RequestFuzzer fuzzer(GetParam(), programs, server);
    const auto failures = fuzzer.run(requestsPerSeed);
    EXPECT_THAT(failures, testing::IsEmpty()) << "seed " << GetParam() << " after " << fuzzer.sent() << " requests";
    // The programs live long enough to be reached: a good share of the requests meet them, counted over the whole
    // sequence of the seed (its start, before the first programs stand, reaches fewer).
    std::printf("seed %u: %d of %d requests to a live process or thread\n", GetParam(), fuzzer.toLiveObjects(),
                fuzzer.sent());
    if (fuzzer.sent() == requestsPerSeed) {
        EXPECT_GE(fuzzer.toLiveObjects() * 8, fuzzer.sent()) << "seed " << GetParam();
    }
    // Whatever state the requests left, the server ends when it is told to.
    EXPECT_TRUE(server.terminate()) << "the server did not end on SIGTERM";
}

INSTANTIATE_TEST_SUITE_P(Seeds, ServerFuzz, testing::Values(1u, 2u, 3u, 4u));

} // namespace
} // namespace qz::test
