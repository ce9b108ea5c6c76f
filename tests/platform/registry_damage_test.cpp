// Damaged hives and a full disk: reading takes what can be read, and a change neither loses what was read nor
// reports success that did not happen.
#include "platform/registry.h"
#include "tests/harness/damage.h"
#include "tests/harness/workspace.h"

#include <csignal>
#include <gtest/gtest.h>
#include <map>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qz::platform {
namespace {

// A hive as the calls show it: every key's path with its values.
using Snapshot = std::map<std::string, std::vector<std::pair<std::string, RegistryValue>>>;

void take(const RegistryKey& key, Snapshot& snapshot)
{
    std::vector<std::string> names;
    ASSERT_EQ(value_names(key, names), RegistryStatus::ok) << key.path;
    auto& values = snapshot[key.path];
    for (const std::string& name : names) {
        RegistryValue value;
        ASSERT_EQ(read_value(key, name, value), RegistryStatus::ok) << key.path << " " << name;
        values.emplace_back(name, value);
    }
    ASSERT_EQ(subkey_names(key, names), RegistryStatus::ok) << key.path;
    for (const std::string& name : names) {
        RegistryKey subkey;
        ASSERT_EQ(open_key(key, name, KeyAccess::read, subkey), RegistryStatus::ok) << key.path << "\\" << name;
        take(subkey, snapshot);
    }
}

Snapshot snapshot_of_hive()
{
    Snapshot snapshot;
    take(RegistryKey{Hive::current_user, "", KeyAccess::read}, snapshot);
    return snapshot;
}

class RegistryDamage : public testing::Test {
protected:
    RegistryDamage()
    {
        set_registry_directory(work.path("qz"));
        RegistryKey key;
        EXPECT_EQ(create_key(Hive::current_user, "Software\\Vestrio\\Locales", key), RegistryStatus::ok);
        EXPECT_EQ(write_value(key, "/opt/ksb", RegistryValue::of_string("DEU")), RegistryStatus::ok);
        EXPECT_EQ(write_value(key, "", RegistryValue::of_expandable_string("%HOME%/x y ")), RegistryStatus::ok);
        EXPECT_EQ(create_key(Hive::current_user, "Software\\Vestrio\\Ide\\Toolbars", key), RegistryStatus::ok);
        EXPECT_EQ(write_value(key, "MenuBar", RegistryValue::of_binary({0x54, 0x50, 0x46, 0x30, 0, 0xff})),
                  RegistryStatus::ok);
        EXPECT_EQ(write_value(key, "Count", RegistryValue::of_number(4000000000u)), RegistryStatus::ok);
        EXPECT_EQ(write_value(key, "Names", RegistryValue::of_multi_string({"a b", "%", "[c]"})), RegistryStatus::ok);
        EXPECT_EQ(create_key(Hive::current_user, "Empty\\Below", key), RegistryStatus::ok);
        good = work.read("qz/registry");
    }
    ~RegistryDamage() override { set_registry_directory(""); }

    test::Workspace work;
    std::string good;
};

TEST_F(RegistryDamage, EveryDamageReadsWhatCanBeReadAndAChangeKeepsAllOfIt)
{
    ASSERT_GT(good.size(), 100u);
    test::DamageOptions options{.rounds = 1500, .seed = 11};
    options.words = {"[",      "]",
                     "\\",     "@",
                     " ",      "%",
                     "%g",     "\n",
                     "\r",     "[Software]\n",
                     "string", "multi",
                     "binary", "number",
                     "expand", "qz registry 1\n",
                     "x=y\n",  std::string(1, '\0')};
    size_t changed = 0;
    size_t made = test::for_each_damage(good, options, [&](const std::string& damaged, std::string_view what) {
        SCOPED_TRACE(std::string(what) + ": " + damaged);
        work.write("qz/registry", damaged);
        ::unlink(work.path("qz/registry.damaged").c_str());
        Snapshot before = snapshot_of_hive();
        if (HasFatalFailure())
            return;
        EXPECT_EQ(work.read("qz/registry"), damaged) << "reading changed the file";
        // A change of every tenth hive: the rest only read.
        if (++changed % 10 != 0)
            return;
        RegistryKey root;
        ASSERT_EQ(open_key(Hive::current_user, "", KeyAccess::write, root), RegistryStatus::ok);
        ASSERT_EQ(write_value(root, "added", RegistryValue::of_number(7)), RegistryStatus::ok);
        auto& root_values = before[""];
        std::erase_if(root_values, [](auto& value) { return value.first == "added"; });
        root_values.emplace_back("added", RegistryValue::of_number(7));
        Snapshot after = snapshot_of_hive();
        // The added value may move to the end of the root's values when it replaced one.
        auto by_name = [](Snapshot snapshot) {
            for (auto& [path, values] : snapshot)
                std::sort(values.begin(), values.end(), [](auto& a, auto& b) { return a.first < b.first; });
            return snapshot;
        };
        EXPECT_EQ(by_name(after), by_name(before));
        if (work.has("qz/registry.damaged")) {
            EXPECT_EQ(work.read("qz/registry.damaged"), damaged);
        }
    });
    std::printf("damaged hives: %zu\n", made);
}

// Keys nest at most 512 deep: a deeper one in a hostile file is a line that cannot be read, and no call makes one.
TEST_F(RegistryDamage, KeysNestAtMostFiveHundredTwelveDeep)
{
    auto path_of_depth = [](int depth) {
        std::string path = "k";
        for (int level = 1; level < depth; ++level)
            path += "\\k";
        return path;
    };
    std::string deep = "qz registry 1\n[" + path_of_depth(200000) + "]\nx number 1\n[Kept]\ny number 2\n";
    work.write("qz/registry", deep);
    RegistryKey root{Hive::current_user, "", KeyAccess::write}, key;
    std::vector<std::string> names;
    EXPECT_EQ(subkey_names(root, names), RegistryStatus::ok);
    EXPECT_EQ(names, std::vector<std::string>{"Kept"});
    EXPECT_EQ(write_value(root, "added", RegistryValue::of_number(1)), RegistryStatus::ok);
    EXPECT_EQ(work.read("qz/registry.damaged"), deep);

    EXPECT_EQ(create_key(Hive::current_user, path_of_depth(513), key), RegistryStatus::bad_data);
    ASSERT_EQ(create_key(Hive::current_user, path_of_depth(512), key), RegistryStatus::ok);
    EXPECT_EQ(write_value(key, "z", RegistryValue::of_number(3)), RegistryStatus::ok);
    RegistryValue value;
    EXPECT_EQ(read_value(key, "z", value), RegistryStatus::ok);
    EXPECT_EQ(value, RegistryValue::of_number(3));
}

// A hive of a hundred thousand keys side by side, in the reverse of their order: each call reads it whole, at once.
TEST_F(RegistryDamage, AHiveOfManyKeysReadsAtOnce)
{
    std::string many = "qz registry 1\n";
    for (int number = 99999; number >= 0; --number)
        many += "[Many\\K" + std::to_string(number) + "]\nv number " + std::to_string(number) + "\n";
    work.write("qz/registry", many);
    RegistryKey key;
    ASSERT_EQ(open_key(Hive::current_user, "many", KeyAccess::write, key), RegistryStatus::ok);
    std::vector<std::string> names;
    ASSERT_EQ(subkey_names(key, names), RegistryStatus::ok);
    ASSERT_EQ(names.size(), 100000u);
    EXPECT_EQ(names.front(), "K0");
    EXPECT_EQ(names[1], "K1");
    EXPECT_EQ(names[2], "K10");
    ASSERT_EQ(open_key(key, "k4711", KeyAccess::write, key), RegistryStatus::ok);
    EXPECT_EQ(write_value(key, "w", RegistryValue::of_number(1)), RegistryStatus::ok);
    RegistryValue value;
    EXPECT_EQ(read_value(key, "V", value), RegistryStatus::ok);
    EXPECT_EQ(value, RegistryValue::of_number(4711));
}

// Runs `write` in a child whose files may not grow beyond `limit` bytes; returns the status that the write gave.
int status_with_file_size_limit(rlim_t limit, const std::function<RegistryStatus()>& write)
{
    pid_t child = ::fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit size{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &size);
        ::_exit(static_cast<int>(write()));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(RegistryDamage, AFullDiskFailsTheChangeAndKeepsTheHive)
{
    RegistryKey key;
    ASSERT_EQ(open_key(Hive::current_user, "Software\\Vestrio\\Locales", KeyAccess::write, key), RegistryStatus::ok);
    Snapshot before = snapshot_of_hive();
    int status = status_with_file_size_limit(
        good.size() + 10, [&] { return write_value(key, "Big", RegistryValue::of_string(std::string(4096, 'x'))); });
    EXPECT_EQ(status, static_cast<int>(RegistryStatus::access_denied));
    EXPECT_EQ(work.read("qz/registry"), good);
    EXPECT_EQ(snapshot_of_hive(), before);

    // A damaged hive that cannot be kept aside is not replaced either.
    std::string damaged = good + "[Bad\\\\Key]\n";
    work.write("qz/registry", damaged);
    status = status_with_file_size_limit(good.size() / 2,
                                         [&] { return write_value(key, "Small", RegistryValue::of_number(1)); });
    EXPECT_EQ(status, static_cast<int>(RegistryStatus::access_denied));
    EXPECT_EQ(work.read("qz/registry"), damaged);

    // Nothing half-written is left beside the hive.
    test::Outcome listing = work.run("ls qz");
    EXPECT_EQ(listing.output, "registry\nregistry.lock\n");
}

} // namespace
} // namespace qz::platform
