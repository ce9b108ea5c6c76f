// The scanner against a host whose files lie in memory: positions, block boundaries, handles, and recordings.
#include "compiler/core/base/host.h"
#include "compiler/core/base/kibitz.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/driver/compile_driver.h"
#include "compiler/core/lex/input.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/core/lex/saved_tokens.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include <unistd.h>

namespace qz {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string describe_token()
{
    if (at(TokenCode::identifier))
        return current_token.name->text();
    if (at(TokenCode::string_literal))
        return '"' + string_literal_text() + '"';
    if (at_any(TokenCode::int_constant, TokenCode::int64_constant, TokenCode::char_constant))
        return std::to_string(current_token.integer);
    return at(TokenCode::float_constant) ? std::to_string(current_token.real) : token_name(current_token.code);
}

// From the current token to the end, each with its line.
std::string remaining_tokens()
{
    std::string text;
    for (; !at(TokenCode::end_of_input); next_token())
        text += describe_token() + '@' + std::to_string(current_token.position.line) + ' ';
    return text;
}

class Scanner : public ::testing::Test, Host, CompileClient {
protected:
    // `reader` runs with the first token current.
    void scan(const std::string& source, std::function<void()> reader)
    {
        files["t.c"] = source;
        reader_ = std::move(reader);
        ScopedValue<Host*> installed(host, this);
        compile_entry("t.c", *this);
        EXPECT_THAT(open_files_, IsEmpty());
    }

    std::string tokens_of(const std::string& source)
    {
        std::string text;
        scan(source, [&] { text = remaining_tokens(); });
        return text;
    }

    std::map<std::string, std::string> files;
    std::map<std::string, int> times_opened;
    std::vector<std::string> messages; // their codes
    size_t most_handles = 100;
    size_t unreadable_from = SIZE_MAX;

private:
    struct OpenFile {
        std::string_view text;
        size_t position;
    };

    HostFile open_file(const std::string& name) override
    {
        if (!files.contains(name) || out_of_handles())
            return no_host_file;
        ++times_opened[name];
        open_files_[++last_handle_] = {files[name], 0};
        return last_handle_;
    }

    int32_t read_file(HostFile handle, void* buffer, uint32_t size) override
    {
        OpenFile& file = open_files_.at(handle);
        if (file.position >= unreadable_from)
            return -1;
        size_t count = file.text.copy(static_cast<char*>(buffer), size, file.position);
        file.position += count;
        return static_cast<int32_t>(count);
    }

    bool seek_file(HostFile handle, uint32_t position) override
    {
        open_files_.at(handle).position = position;
        return true;
    }

    void read_tokens() override
    {
        next_token();
        reader_();
    }

    bool is_console() const override { return false; }
    bool only_preprocesses() const override { return true; }
    bool out_of_handles() override { return open_files_.size() == most_handles; }
    bool close_file(HostFile handle) override { return open_files_.erase(handle) == 1; }
    HostFile create_file(const std::string&) override { return no_host_file; }
    bool write_file(HostFile, const void*, uint32_t) override { return false; }
    void delete_file(const std::string&) override {}
    uint32_t file_age(const std::string&) override { return 0; }
    void show_diagnostic(const Diagnostic& diagnostic) override { messages.push_back(diagnostic.text.substr(0, 5)); }
    void post_message(const std::string&) override {}

    std::function<void()> reader_;
    std::map<HostFile, OpenFile> open_files_;
    HostFile last_handle_ = 0;
};

TEST(NameHash, PutsNamesIntoTheBucketsThatPrecompiledHeadersStore)
{
    EXPECT_EQ(hash_name("main") % name_bucket_count, 14892u);
    EXPECT_EQ(hash_name("int") % name_bucket_count, 4980u);
}

TEST_F(Scanner, CountsEveryKindOfLineEnd)
{
    for (std::string end : {"\n", "\r\n", "\r", "\n\r"})
        EXPECT_EQ(tokens_of(end + "a" + end + end + "#define B b\\" + end + "c" + end + "/*" + end + "*/B"),
                  "a@2 bc@7 ");
    EXPECT_EQ(tokens_of("a\x1A b"), "a@1 ");
}

TEST_F(Scanner, ReadsTheSameWhereverABlockEnds)
{
    const std::string text =
        "name <<= 0x1Fu -\\\r\n> \"a\\n\\\nb\" 'c' 1.5e1 ... /* * */ // x\n#define F(x) #x\nF (y z)/ 7";
    const std::string expected = "name@1 <<=@1 31@1 ->@1 \"a\nb\"@2 99@3 15.000000@3 ...@3 \"y z\"@5 /@5 7@5 ";
    for (size_t inside = 0; inside <= text.size(); ++inside)
        ASSERT_EQ(tokens_of(std::string(SourceFile::block_size - inside, ' ') + text), expected) << inside;
    EXPECT_THAT(messages, IsEmpty());
}

TEST_F(Scanner, GivesColumnsJustBehindThePreviousToken)
{
    std::vector<uint32_t> columns;
    scan("f(x)\n  a = b", [&] {
        for (; !at(TokenCode::end_of_input); next_token())
            columns.push_back(current_token.column);
    });
    EXPECT_THAT(columns, ElementsAre(1, 3, 3, 5, 1, 4, 6));
}

TEST_F(Scanner, NestsMoreFilesThanTheHostHasHandles)
{
    constexpr int depth = 300;
    std::string expected;
    for (int level = 0; level < depth; ++level) {
        std::string padding(level % 100 == 0 ? SourceFile::block_size : 0, ' ');
        files[std::to_string(level)] =
            "#line 1 \"renamed\"\n#include \"" + std::to_string(level + 1) + "\"\n" + padding + std::to_string(level);
        expected.insert(0, std::to_string(level) + "@2 ");
    }
    files[std::to_string(depth)] = "";
    most_handles = 8;
    EXPECT_EQ(tokens_of("#include \"0\""), expected);
    EXPECT_THAT(messages, IsEmpty());
}

TEST_F(Scanner, OpensAGuardedHeaderOnlyWhileItsMacroIsUndefined)
{
    files["g.h"] = "#ifndef G\n#define G\ng\n#endif\n";
    EXPECT_EQ(tokens_of("#include \"g.h\"\n#include \"g.h\"\n#undef G\n#include \"g.h\""), "g@3 g@3 ");
    EXPECT_EQ(times_opened["g.h"], 2);
}

TEST_F(Scanner, StopsAtAReadError)
{
    unreadable_from = 1;
    tokens_of(std::string(2 * SourceFile::block_size, ' '));
    EXPECT_THAT(messages, ElementsAre("F1009"));
}

// A file is read no further than its size says. The host here gives more bytes than the file on disk holds, as the
// files of /proc do, whose size says 0 though some read without end; one whose size says 0 and that gives bytes all
// the same is not opened, while one that is truly empty is.
TEST_F(Scanner, ReadsAFileNoFurtherThanItsSize)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("scanner." + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const auto on_disk = [&](const std::string& name, const std::string& disk_text, const std::string& read_text) {
        const std::string path = (folder / name).string();
        std::ofstream(path) << disk_text;
        files[path] = read_text;
        return "#include \"" + path + "\"\n";
    };
    const std::string grown = on_disk("grown.h", "one ", "one two three");
    const std::string empty = on_disk("empty.h", "", "");
    const std::string endless = on_disk("endless.h", "", "zero zero zero");
    EXPECT_EQ(tokens_of(grown + empty + "end"), "one@1 end@3 ");
    EXPECT_THAT(messages, IsEmpty());
    EXPECT_EQ(tokens_of(endless + "end"), "end@2 ");
    EXPECT_THAT(messages, ElementsAre("E2209"));
    std::filesystem::remove_all(folder);
}

TEST_F(Scanner, DeliversTheCompletionPointAlsoInALaterBlock)
{
    for (int indent : {0, static_cast<int>(SourceFile::block_size)}) {
        ScopedValue mode(compile_mode, CompileMode::kibitz);
        kibitz = {.file_id = -1, .line = 2, .column = indent + 5, .flags = {}, .file_name = "t.c"};
        EXPECT_EQ(tokens_of("x\n" + std::string(indent, ' ') + "p->member"),
                  "x@1 p@2 ->@2 m@2 kibitz token@2 ember@2 ");
    }
}

TEST_F(Scanner, GoesBackAfterNestedLookAheads)
{
    scan("a b\nc d\ne", [] {
        peek_token();
        begin_token_recording();
        next_token();
        begin_token_recording();
        next_token();
        peek_token();
        end_recording_and_replay();
        EXPECT_EQ(describe_token(), "b");
        end_recording_and_replay();
        EXPECT_EQ(lexer.message_line, 1u);
        EXPECT_EQ(remaining_tokens(), "a@1 b@1 c@2 d@2 e@3 ");
    });
}

TEST_F(Scanner, ReplaysARecordingInsideItself)
{
    scan("a \"s\"\n2.5 4294967296\nrest\nmore", [] {
        begin_token_recording();
        while (!at(TokenCode::int64_constant))
            next_token();
        SavedTokens* saved = end_token_recording();
        peek_token();

        ScannerState outer = save_scanner_state();
        replay_token_buffer(saved);
        next_token();
        ScannerState inner = save_scanner_state();
        replay_token_buffer(saved);
        EXPECT_EQ(remaining_tokens(), "a@1 \"s\"@1 2.500000@2 4294967296@2 ");
        restore_scanner_state(inner);
        EXPECT_EQ(remaining_tokens(), "\"s\"@1 2.500000@2 4294967296@2 ");
        restore_scanner_state(outer);
        EXPECT_EQ(remaining_tokens(), "4294967296@2 rest@3 more@4 ");
    });
}

TEST_F(Scanner, AppliesARecordedPragmaWhenItIsReplayed)
{
    scan("a\n#pragma warn -8017\n#pragma pack()\nb", [] {
        begin_token_recording();
        next_token();
        end_recording_and_replay();
        EXPECT_TRUE(warning_state(Message::macro_redefined));
        EXPECT_EQ(remaining_tokens(), "a@1 b@4 ");
        EXPECT_FALSE(warning_state(Message::macro_redefined));
    });
}

TEST_F(Scanner, EndsARunawayReplay)
{
    scan("a", [] {
        begin_token_recording();
        for (SavedTokens* saved = end_token_recording();;)
            replay_token_buffer(saved);
    });
    EXPECT_THAT(messages, ElementsAre("E2488"));
}

} // namespace
} // namespace qz
