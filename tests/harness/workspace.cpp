#include "tests/harness/workspace.h"

#include "platform/files.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <sys/wait.h>

namespace qz::test {

std::string built_file(std::string_view name)
{
    return std::string(QZ_BUILD_DIRECTORY "/").append(name);
}
std::string source_file(std::string_view name)
{
    return std::string(QZ_SOURCE_DIRECTORY "/").append(name);
}

Workspace::Workspace() : directory_(std::filesystem::temp_directory_path() / "qz-test-XXXXXX")
{
    if (!::mkdtemp(directory_.data()))
        throw std::runtime_error("cannot make " + directory_);
}

Workspace::~Workspace()
{
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

std::string Workspace::path(std::string_view name) const
{
    return (directory_ + '/').append(name);
}

void Workspace::write(std::string_view name, std::string_view contents) const
{
    std::filesystem::create_directories(std::filesystem::path(path(name)).parent_path());
    if (!platform::write_file(path(name), platform::as_bytes(contents)))
        throw std::runtime_error("cannot write " + path(name));
}

std::string Workspace::read(std::string_view name) const
{
    return platform::read_text_file(path(name)).value_or("");
}

bool Workspace::has(std::string_view name) const
{
    return std::filesystem::exists(path(name));
}

Outcome Workspace::run(std::string_view command) const
{
    std::string script = "exec 2>&1 </dev/null; cd '" + directory_ + "'; PATH='" + built_file("bin") + "':$PATH\n";
    FILE* pipe = ::popen(script.append(command).c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot start a shell");
    std::string output;
    char buffer[4096];
    while (size_t count = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, count);
    int status = ::pclose(pipe);
    return {WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status), output};
}

} // namespace qz::test
