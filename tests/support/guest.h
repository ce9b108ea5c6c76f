// Builds guest programs from assembler text, with the commands that the compiler would give.
#pragma once

#include "platform/files.h"
#include "tests/harness/workspace.h"

#include <gmock/gmock.h>

namespace qz::test {

inline std::string input_text(const std::string& name)
{
    return platform::read_text_file(source_file("tests/support/inputs/" + name)).value();
}

inline std::string in_code_segment(const std::string& lines)
{
    return "_TEXT segment dword public use32 'CODE'\n" + lines + "\n_TEXT ends\nend\n";
}

inline std::string as_main(const std::string& lines)
{
    return in_code_segment("public _main\n_main:\n" + lines);
}

class Guest : public testing::Test, public Workspace {
protected:
    void assemble(const std::string& name, const std::string& source)
    {
        write(name + ".asm", source);
        const Outcome outcome = Workspace::run("zasm32 '" + name + "/D__CDECL__ /r/ml ," + name + ".obj  ;'");
        ASSERT_EQ(outcome.status, 0) << outcome.output;
    }

    // The output's extension chooses between a program and a DLL.
    Outcome link(const std::string& objects, const std::string& output, const std::string& switches = "",
                 const std::string& libraries = "", const std::string& definitions = "")
    {
        const bool is_dll = output.ends_with(".dll");
        write("link.rsp", std::string(is_dll ? "c0d32.obj" : "c0x32.obj") + "+\r\n/v++\r\n" + objects + "\r\n" +
                              output + "\r\n/Gn/L\"" + built_file("lib") + "\"/ap" + (is_dll ? "/Tpd" : "/Tpe") +
                              switches + "\r\n" + libraries + "+\r\nimport32.lib+\r\ncw32.lib\r\n" + definitions);
        return Workspace::run("vlink32 ' @link.rsp'");
    }

    Outcome link_and_run(const std::string& objects, const std::string& libraries = "")
    {
        const Outcome linked = link(objects, "t.exe", "", libraries);
        return linked.status == 0 ? Workspace::run("qzrun t.exe") : linked;
    }

    Outcome build_and_run(const std::string& source, const std::string& libraries = "")
    {
        assemble("t", source);
        return link_and_run("t.obj", libraries);
    }
};

} // namespace qz::test
