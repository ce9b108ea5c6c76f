// The folders of this user's sockets: one planted by another user, a link or a folder open to others is not used,
// and the user is told why.
#include "platform/runtime_folders.h"
#include "tests/harness/workspace.h"

#include <cstdlib>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qz::platform {
namespace {

class RuntimeFolders : public testing::Test {
protected:
    RuntimeFolders()
    {
        work.run("mkdir -p run elsewhere && chmod 700 run");
        if (const char* old = std::getenv("XDG_RUNTIME_DIR"))
            saved = old;
        ::setenv("XDG_RUNTIME_DIR", work.path("run").c_str(), 1);
    }
    ~RuntimeFolders() override
    {
        if (saved)
            ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }

    std::string folder(std::string_view stem) const
    {
        return work.path("run/" + std::string(stem) + "-" + std::to_string(::geteuid()));
    }

    test::Workspace work;
    std::optional<std::string> saved;
};

TEST_F(RuntimeFolders, OnlyAFolderOfThisUserThatIsClosedToOthersIsTrusted)
{
    const std::string uid = std::to_string(::geteuid());
    const struct {
        const char* plant; // a shell command that prepares "run/s-UID"
        OpenFolder open_folder;
        const char* refusal;
    } cases[] = {
        {"true", OpenFolder::refuse, ""},
        {"mkdir -m 700 run/s-$UID", OpenFolder::refuse, ""},
        {"ln -s ../elsewhere run/s-$UID", OpenFolder::refuse, "it is a symbolic link"},
        {"ln -s ../elsewhere run/s-$UID", OpenFolder::tighten, "it is a symbolic link"},
        {"touch run/s-$UID", OpenFolder::tighten, "it is not a folder"},
        {"mkdir -m 755 run/s-$UID", OpenFolder::refuse, "other users may enter it"},
        {"mkdir -m 755 run/s-$UID", OpenFolder::tighten, ""},
        {"chmod 500 run", OpenFolder::refuse, "it cannot be made: Permission denied"},
    };
    for (const auto& plant : cases) {
        SCOPED_TRACE(plant.plant);
        work.run("chmod 700 run; rm -rf run/s-* && UID=" + uid + " && " + plant.plant);
        if (std::string_view(plant.plant).starts_with("chmod") && ::geteuid() == 0)
            continue; // the superuser makes folders anywhere
        const RuntimeFolder found = runtime_folder("s", plant.open_folder);
        EXPECT_EQ(found.path, folder("s"));
        EXPECT_EQ(found.refusal, plant.refusal);
        struct stat status {};
        if (found.refusal.empty()) {
            ASSERT_EQ(::lstat(found.path.c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 0777, 0700u);
        }
    }
    work.run("chmod 700 run");
}

TEST_F(RuntimeFolders, AFolderOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a folder of another user needs root to make here";
    work.run("mkdir -m 700 run/s-0 && chown 65534 run/s-0");
    EXPECT_EQ(runtime_folder("s", OpenFolder::tighten).refusal, "it belongs to another user");
}

// The reason goes to the standard error stream once, however often the folder is asked for.
TEST_F(RuntimeFolders, TheUserIsToldOnceWhy)
{
    work.run("ln -s ../elsewhere " + folder("told"));
    const std::string errors = work.path("errors");
    const pid_t child = ::fork();
    if (child == 0) {
        const int file = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(file, 2);
        const bool refused = !trusted_runtime_folder("told", OpenFolder::refuse, "debugging ports") &&
                             !trusted_runtime_folder("told", OpenFolder::refuse, "debugging ports");
        ::_exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(work.read("errors"),
              folder("told") + ": not used for debugging ports, which are off: it is a symbolic link\n");
}

} // namespace
} // namespace qz::platform
