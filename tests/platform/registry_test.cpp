#include "platform/registry.h"
#include "tests/harness/workspace.h"

#include <gmock/gmock.h>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qz::platform {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

class Registry : public testing::Test {
protected:
    Registry() { set_registry_directory(work.path("qz")); }
    ~Registry() override { set_registry_directory(""); }

    RegistryKey create(std::string_view path, Hive hive = Hive::current_user)
    {
        RegistryKey key;
        EXPECT_EQ(create_key(hive, path, key), RegistryStatus::ok) << path;
        return key;
    }
    std::vector<std::string> subkeys(const RegistryKey& key)
    {
        std::vector<std::string> names;
        EXPECT_EQ(subkey_names(key, names), RegistryStatus::ok);
        return names;
    }
    std::vector<std::string> values(const RegistryKey& key)
    {
        std::vector<std::string> names;
        EXPECT_EQ(value_names(key, names), RegistryStatus::ok);
        return names;
    }
    RegistryStatus open(std::string_view path, KeyAccess access = KeyAccess::read)
    {
        RegistryKey key;
        return open_key(Hive::current_user, path, access, key);
    }

    test::Workspace work;
};

TEST_F(Registry, EveryTypeOfValueReadsBackAsWritten)
{
    const std::pair<std::string, RegistryValue> cases[] = {
        {"", RegistryValue::of_string("unnamed")},
        {"@", RegistryValue::of_string("")},
        {"Path", RegistryValue::of_expandable_string("%HOME%\\bin ")},
        {"two words", RegistryValue::of_string(" leading, inner  and\ttabs\nlines\r\n")},
        {"[not a key]", RegistryValue::of_string(std::string("nul\0inside \xc3\xa9", 13))},
        {"#not a comment", RegistryValue::of_multi_string({"a b", "%", "@", "x"})},
        {"none", RegistryValue::of_multi_string({})},
        {"Count", RegistryValue::of_number(4294967295u)},
        {"Zero", RegistryValue::of_number(0)},
        {"Key", RegistryValue::of_binary({0, 0x0a, 0xff, '%'})},
        {"Empty", RegistryValue::of_binary({})},
    };
    RegistryKey key = create("Software\\Vestrio\\Locales");
    for (auto& [name, value] : cases)
        ASSERT_EQ(write_value(key, name, value), RegistryStatus::ok) << name;
    for (auto& [name, value] : cases) {
        RegistryValue read;
        EXPECT_EQ(read_value(key, name, read), RegistryStatus::ok) << name;
        EXPECT_EQ(read, value) << name;
    }
    EXPECT_EQ(values(key).size(), std::size(cases));
    EXPECT_THAT(work.read("qz/registry"), HasSubstr("[Software\\Vestrio\\Locales]\n@ string unnamed\n"));
}

TEST_F(Registry, NamesKeepTheirCaseAndAreFoundIgnoringIt)
{
    RegistryKey key = create("Software\\Beta\\");
    create("SOFTWARE\\alpha\\Empty");
    create("software\\Gamma");
    EXPECT_THAT(subkeys(create("")), ElementsAre("Software"));
    EXPECT_THAT(subkeys(create("Software")), ElementsAre("alpha", "Beta", "Gamma"));
    EXPECT_EQ(open("software\\ALPHA\\empty"), RegistryStatus::ok);

    for (const char* name : {"Second", "first", "Third"})
        write_value(key, name, RegistryValue::of_number(1));
    write_value(key, "FIRST", RegistryValue::of_string("again"));
    EXPECT_THAT(values(key), ElementsAre("Second", "first", "Third"));
    std::string text;
    EXPECT_EQ(read_string(key, "First", text), RegistryStatus::ok);
    EXPECT_EQ(text, "again");
}

TEST_F(Registry, FailuresSayWhy)
{
    RegistryKey key = create("Software\\Product\\4.0\\Inner");
    RegistryKey product, reader;
    ASSERT_EQ(open_key(Hive::current_user, "Software\\Product", KeyAccess::write, product), RegistryStatus::ok);
    ASSERT_EQ(open_key(product, "4.0", KeyAccess::read, reader), RegistryStatus::ok);
    write_value(key, "Number", RegistryValue::of_number(7));
    std::string text;
    RegistryValue value;

    EXPECT_EQ(open("Software\\Absent"), RegistryStatus::not_found);
    EXPECT_EQ(open("\\Software"), RegistryStatus::bad_data);
    EXPECT_EQ(open("Software\\\\Product"), RegistryStatus::bad_data);
    EXPECT_EQ(read_value(key, "Absent", value), RegistryStatus::not_found);
    EXPECT_EQ(read_string(key, "Number", text), RegistryStatus::bad_data);
    EXPECT_EQ(write_value(reader, "x", RegistryValue::of_number(1)), RegistryStatus::access_denied);
    EXPECT_EQ(write_value(key, "x", RegistryValue::of_multi_string({"a", ""})), RegistryStatus::bad_data);
    EXPECT_EQ(delete_value(key, "Absent"), RegistryStatus::not_found);
    EXPECT_EQ(delete_key(product, "Absent"), RegistryStatus::not_found);
    EXPECT_EQ(delete_key(product, ""), RegistryStatus::bad_data);

    EXPECT_EQ(delete_key(product, "4.0"), RegistryStatus::access_denied);
    EXPECT_EQ(open("Software\\Product\\4.0\\Inner"), RegistryStatus::ok);
    EXPECT_EQ(delete_key(product, "4.0\\Inner"), RegistryStatus::ok);
    EXPECT_EQ(read_value(key, "Number", value), RegistryStatus::not_found);
    EXPECT_EQ(delete_key(product, "4.0"), RegistryStatus::ok);

    create("Software\\Product\\4.0\\A\\B");
    EXPECT_EQ(delete_tree(product, "4.0"), RegistryStatus::ok);
    EXPECT_THAT(subkeys(product), ElementsAre());
    EXPECT_EQ(delete_tree(product, "4.0"), RegistryStatus::not_found);
}

TEST_F(Registry, AHiveWithoutWritePermissionIsReadOnlyForEveryone)
{
    RegistryKey key = create("Software", Hive::local_machine);
    write_value(key, "Kept", RegistryValue::of_string("yes"));
    std::string before = work.read("qz/registry-machine");
    ASSERT_EQ(::chmod(work.path("qz/registry-machine").c_str(), 0444), 0);

    RegistryKey opened;
    std::string text;
    EXPECT_EQ(open_key(Hive::local_machine, "Software", KeyAccess::write, opened), RegistryStatus::access_denied);
    EXPECT_EQ(open_key(Hive::local_machine, "Software", KeyAccess::read, opened), RegistryStatus::ok);
    EXPECT_EQ(read_string(opened, "Kept", text), RegistryStatus::ok);
    EXPECT_EQ(write_value(key, "New", RegistryValue::of_number(1)), RegistryStatus::access_denied);
    EXPECT_EQ(create_key(Hive::local_machine, "Other", opened), RegistryStatus::access_denied);
    EXPECT_EQ(work.read("qz/registry-machine"), before);
    EXPECT_EQ(open("Software"), RegistryStatus::not_found); // the hives are apart
}

TEST_F(Registry, TheOlderFormIsReadAndKeptWhenRewritten)
{
    work.write("qz/registry", "[Software\\Vestrio\\Locales]\n=DEU\n/usr/bin/qzc32=FRA\nstray line\n");
    std::string text;
    RegistryKey key;
    ASSERT_EQ(open_key(Hive::current_user, "software\\vestrio\\locales", KeyAccess::write, key), RegistryStatus::ok);
    EXPECT_EQ(read_string(key, "", text), RegistryStatus::ok);
    EXPECT_EQ(text, "DEU");
    EXPECT_EQ(read_string(key, "/USR/bin/qzc32", text), RegistryStatus::ok);
    EXPECT_EQ(text, "FRA");

    EXPECT_EQ(write_value(key, "New", RegistryValue::of_number(3)), RegistryStatus::ok);
    EXPECT_THAT(values(key), ElementsAre("", "/usr/bin/qzc32", "New"));
    EXPECT_THAT(work.read("qz/registry.damaged"), HasSubstr("stray line"));
}

TEST_F(Registry, ADamagedHiveReadsAsWhatCanBeReadAndIsKeptWhenChanged)
{
    std::string damaged = "qz registry 1\n[Good]\nA string first\nB number 12x\nC binary 0a0\nD unknown x\n"
                          "E string bad%2\n[Bad\\\\Key]\nF string lost\n[Good\\Sub]\nG multi x  y\nH number 5\n";
    work.write("qz/registry", damaged);
    RegistryKey good, sub;
    ASSERT_EQ(open_key(Hive::current_user, "Good", KeyAccess::write, good), RegistryStatus::ok);
    ASSERT_EQ(open_key(good, "Sub", KeyAccess::read, sub), RegistryStatus::ok);
    EXPECT_THAT(values(good), ElementsAre("A"));
    EXPECT_THAT(values(sub), ElementsAre("H"));
    EXPECT_EQ(work.read("qz/registry"), damaged);

    EXPECT_EQ(write_value(good, "New", RegistryValue::of_number(1)), RegistryStatus::ok);
    EXPECT_EQ(work.read("qz/registry.damaged"), damaged);
    EXPECT_THAT(values(good), ElementsAre("A", "New"));
    EXPECT_THAT(values(sub), ElementsAre("H"));
}

// Every line that the registry writes ends; one that does not is the end of a write that was cut short.
TEST_F(Registry, ACutLastLineIsDamageAndNotAValue)
{
    const std::string cut = "qz registry 1\n[Key]\nWhole number 12\nCount number 1";
    work.write("qz/registry", cut);
    RegistryKey key;
    ASSERT_EQ(open_key(Hive::current_user, "Key", KeyAccess::write, key), RegistryStatus::ok);
    RegistryValue value;
    EXPECT_EQ(read_value(key, "Count", value), RegistryStatus::not_found);
    EXPECT_THAT(values(key), ElementsAre("Whole"));
    EXPECT_EQ(write_value(key, "New", RegistryValue::of_number(3)), RegistryStatus::ok);
    EXPECT_EQ(work.read("qz/registry.damaged"), cut);
    EXPECT_EQ(work.read("qz/registry"), "qz registry 1\n[Key]\nWhole number 12\nNew number 3\n");
}

// A file rewritten in place with as many bytes, quicker than its times change, reads as its new contents.
TEST_F(Registry, EachReadSeesTheFileAsItIsNow)
{
    RegistryKey key = create("Key");
    for (int turn = 0; turn < 20; ++turn) {
        const std::string digit = std::to_string(turn % 10);
        work.write("qz/registry", "qz registry 1\n[Key]\nValue number " + digit + "\n");
        RegistryValue value;
        ASSERT_EQ(read_value(key, "Value", value), RegistryStatus::ok);
        EXPECT_EQ(value.number, uint32_t(turn % 10));
    }
}

// Writers that were killed left their temporary files; the next writer removes those of its hive, and nothing else.
TEST_F(Registry, TheTemporaryFilesOfKilledWritersAreRemoved)
{
    RegistryKey key = create("Key");
    for (const char* name : {"registry.Ab12Cd", "registry.damaged.xY34zW", "registry.backup1",
                             "registry-machine.Ab12Cd", "registry.Ab-2Cd", "registry.damaged"})
        work.write(std::string("qz/") + name, "left behind");
    EXPECT_EQ(write_value(key, "Value", RegistryValue::of_number(1)), RegistryStatus::ok);
    EXPECT_EQ(
        work.run("ls qz").output,
        "registry\nregistry-machine.Ab12Cd\nregistry.Ab-2Cd\nregistry.backup1\nregistry.damaged\nregistry.lock\n");
}

// Sixteen programs add values to a key that holds 15,000 already; none of them is kept out by the others. A writer
// gives up only on a hive that stays unchanged for seconds, so the sanitized build, many times slower for each edit,
// takes a smaller key.
#if defined(__SANITIZE_ADDRESS__)
constexpr int large_key_values = 3000;
#else
constexpr int large_key_values = 15000;
#endif

TEST_F(Registry, ManyWritersToALargeKeyAreAllServed)
{
    std::string hive = "qz registry 1\n[Large]\n";
    for (int i = 0; i < large_key_values; ++i)
        hive += "Value" + std::to_string(i) + " string text of value " + std::to_string(i) + "\n";
    work.write("qz/registry", hive);
    constexpr int writers = 16, each = 5;
    RegistryKey key;
    ASSERT_EQ(open_key(Hive::current_user, "Large", KeyAccess::write, key), RegistryStatus::ok);
    std::vector<pid_t> children;
    for (int writer = 0; writer < writers; ++writer) {
        pid_t child = ::fork();
        if (child == 0) {
            int refused = 0;
            for (int i = 0; i < each; ++i)
                refused += write_value(key, "W" + std::to_string(writer) + "-" + std::to_string(i),
                                       RegistryValue::of_number(i)) != RegistryStatus::ok;
            ::_exit(refused);
        }
        children.push_back(child);
    }
    int refused = 0;
    for (pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        refused += WIFEXITED(status) ? WEXITSTATUS(status) : each;
    }
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(values(key).size(), size_t{large_key_values + writers * each});
}

// Whatever a file holds, reading it never fails, and a change keeps everything that was read.
TEST_F(Registry, RandomFilesNeverBreakReadingNorLoseWhatWasRead)
{
    std::mt19937 random(7);
    const std::string pieces[] = {
        "[", "]",  "\\",   "@ ", " string ", " multi ",         " number ", " binary ",           "%", "%4",
        "a", "\n", "\r\n", " ",  "0f",       "qz registry 1\n", "Key=v\n",  std::string(1, '\0'), "é", "[A\\B]\n"};
    for (int round = 0; round < 300; ++round) {
        std::string text = round % 2 ? "qz registry 1\n" : "";
        for (int count = random() % 40; count > 0; --count)
            text += pieces[random() % std::size(pieces)];
        work.write("qz/registry", text);
        RegistryKey root, key;
        ASSERT_EQ(open_key(Hive::current_user, "", KeyAccess::write, root), RegistryStatus::ok);
        std::vector<std::string> before = subkeys(root);
        if (before.empty() || open_key(root, before[0], KeyAccess::write, key) != RegistryStatus::ok)
            continue;
        std::vector<std::string> values_before = values(key);
        ASSERT_EQ(write_value(key, "added", RegistryValue::of_number(1)), RegistryStatus::ok) << text;
        values_before.push_back("added");
        EXPECT_EQ(subkeys(root), before) << text;
        EXPECT_EQ(values(key), values_before) << text;
    }
}

TEST_F(Registry, WritersInSeveralProcessesLoseNothing)
{
    constexpr int writers = 4, each = 25;
    RegistryKey key = create("Shared");
    std::vector<pid_t> children;
    for (int writer = 0; writer < writers; ++writer) {
        pid_t child = ::fork();
        if (child == 0) {
            bool ok = true;
            for (int i = 0; i < each; ++i)
                ok &= write_value(key, std::to_string(writer) + "-" + std::to_string(i), RegistryValue::of_number(i)) ==
                      RegistryStatus::ok;
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(values(key).size(), size_t{writers * each});
    EXPECT_EQ(work.run("ls qz").output, "registry\nregistry.lock\n"); // no temporary file is left behind
}

} // namespace
} // namespace qz::platform
