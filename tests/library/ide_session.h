// A test that plays the IDE: it works in a scratch directory and collects what the compiler tells its host.
#pragma once

#include "compiler/core/base/kibitz.h"
#include "compiler/core/options/options.h"
#include "compiler/library/qzcomp.h"
#include "support/qzcide/query_script.h"
#include "support/qzcide/qzcide.h"
#include "tests/harness/workspace.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

namespace qz::test {

// The answers of a script. A vector compared as a whole keeps a long list of expectations in one object.
using Lines = std::vector<std::string>;

class IdeSession : public testing::Test, public Workspace, public ide::HostClient {
protected:
    IdeSession()
    {
        std::filesystem::current_path(path());
        ide::set_host_client(this);
    }

    ~IdeSession() override
    {
        CONFIG = {};
        INCLUDE_PATH[0] = MACRO_DATA_STR[0] = OUTPUT_PATH[0] = '\0';
        COMPILEWITHOPTIONS(nullptr, "");
        ide::set_host_client(nullptr);
        std::filesystem::current_path(original_directory_);
    }

    std::vector<std::string> messages; // "severity number line 3 in f: text"
    std::vector<std::string> posted;
    std::vector<std::string> dependencies;
    std::optional<KibitzRecord> completion;
    int completion_calls = 0;
    int browser_calls = 0;
    void (*on_progress)() = nullptr;

    // What the IDE asks inside the browser or completion call-back, and what it was told.
    std::vector<std::string> script;
    std::vector<std::string> answers;
    std::function<void(KibitzRecord*)> inside_callback; // null in the browser's

private:
    void compiler_message(const Message& message) override
    {
        std::ostringstream text;
        text << message.severity << ' ' << message.number << " line " << message.line;
        if (message.function)
            text << " in " << message.function;
        messages.push_back(text.str() + ": " + message.text);
    }

    void progress() override
    {
        if (on_progress)
            on_progress();
    }

    void completion_ready(const void* record) override
    {
        ++completion_calls;
        if (record)
            completion = *static_cast<const KibitzRecord*>(record);
        auto* writable = static_cast<KibitzRecord*>(const_cast<void*>(record));
        answers = ide::run_queries(script, writable);
        if (inside_callback)
            inside_callback(writable);
    }

    void posted_text(const char* text) override { posted.emplace_back(text); }
    void dependency(const char* name, uint32_t) override { dependencies.emplace_back(name); }
    void browser_ready() override
    {
        ++browser_calls;
        answers = ide::run_queries(script, nullptr);
        if (inside_callback)
            inside_callback(nullptr);
    }

    std::filesystem::path original_directory_ = std::filesystem::current_path();
};

} // namespace qz::test
