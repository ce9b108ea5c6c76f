// The uninstaller's side: the helper is installed in a scratch folder beside a double of the database engine's
// library, the product's drives and registry are scratch folders too, and the message boxes are answered here.
#include "platform/registry.h"
#include "tests/harness/workspace.h"
#include "uninstall/vxuninst.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <dlfcn.h>
#include <filesystem>
#include <gmock/gmock.h>
#include <optional>
#include <sys/stat.h>

namespace qz::test {
namespace {

using platform::Hive;
using platform::RegistryKey;
using platform::RegistryStatus;
using platform::RegistryValue;
using testing::ElementsAre;
using testing::IsEmpty;
namespace fs = std::filesystem;

constexpr std::string_view version_key = "Software\\Vestrio\\Kestrane\\4.0";
constexpr std::string_view shared_key = "Software\\Vestrio\\Vestrio Shared";
constexpr std::string_view help_key = "Software\\Microsoft\\Windows\\Help";
constexpr std::string_view orb_key = "Software\\Zovudadu Software Inc\\Halvobroker\\3.0";

struct Box {
    std::string text, caption;
    VxBoxStyle style;
    bool operator==(const Box&) const = default;
};

std::vector<Box> boxes;
std::deque<VxBoxAnswer> answers;

// Answers like a user, and spoils errno as any window system may.
VxBoxAnswer answer_box(const char* text, const char* caption, VxBoxStyle style)
{
    boxes.push_back({text, caption, style});
    errno = EBADF;
    if (style != VxBoxStyle::yes_no_question || answers.empty())
        return VxBoxAnswer::ok;
    VxBoxAnswer answer = answers.front();
    answers.pop_front();
    return answer;
}

enum class Engine { with_entry, without_entry, absent };

// A product installed in a workspace: its drives, its registry, the helper with the engine's library beside it.
class Installation {
public:
    explicit Installation(Engine engine = Engine::with_entry)
    {
        ::setenv("XDG_CONFIG_HOME", work.path("config").c_str(), 1);
        ::setenv("QZ_PRODUCT_ROOT", work.path("drives").c_str(), 1);
        ::setenv("QZ_DOUBLE_DIRECTORY", work.path("doubles").c_str(), 1);
        for (const char* folder : {"drives/c", "doubles", "helper", "outside"})
            fs::create_directories(work.path(folder));
        work.write("outside/precious.txt", "keep me");
        fs::copy_file(built_file("bin/libvxuninst.so"), work.path("helper/libvxuninst.so"));
        if (engine != Engine::absent)
            fs::copy_file(built_file(engine == Engine::with_entry
                                         ? "tests/uninstall-doubles/database_engine_double/KQUNINST.DLL"
                                         : "tests/uninstall-doubles/database_engine_without_entry_double/KQUNINST.DLL"),
                          work.path("helper/KQUNINST.DLL"));
        helper = ::dlopen(work.path("helper/libvxuninst.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_TRUE(helper) << ::dlerror();
        initialize = entry<decltype(&UninstInitialize)>("UninstInitialize");
        delete_file = entry<decltype(&Del)>("Del");
        remove_orb_services = entry<decltype(&ZovudaduUninstall)>("ZovudaduUninstall");
        entry<decltype(&UninstSetMessageBox)>("UninstSetMessageBox")(answer_box);
        boxes.clear();
        answers.clear();
    }
    ~Installation()
    {
        if (helper)
            ::dlclose(helper);
        for (const char* variable : {"XDG_CONFIG_HOME", "QZ_PRODUCT_ROOT", "QZ_DOUBLE_DIRECTORY"})
            ::unsetenv(variable);
    }
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

    template <class Function>
    Function entry(const char* name)
    {
        auto function = reinterpret_cast<Function>(helper ? ::dlsym(helper, name) : nullptr);
        EXPECT_TRUE(function) << name;
        return function;
    }

    void run_uninstall(bool ask = false)
    {
        EXPECT_EQ(initialize(nullptr, nullptr, nullptr), 0);
        remove_orb_services(ask);
    }

    void set(Hive hive, std::string_view path, std::string_view name, std::string_view text)
    {
        RegistryKey key;
        ASSERT_EQ(platform::create_key(hive, path, key), RegistryStatus::ok);
        ASSERT_EQ(platform::write_value(key, name, RegistryValue::of_string(std::string(text))), RegistryStatus::ok);
    }
    std::optional<std::string> text(Hive hive, std::string_view path, std::string_view name)
    {
        RegistryKey key;
        std::string text;
        if (platform::open_key(hive, path, platform::KeyAccess::read, key) != RegistryStatus::ok ||
            platform::read_string(key, name, text) != RegistryStatus::ok)
            return std::nullopt;
        return text;
    }
    bool has_key(Hive hive, std::string_view path)
    {
        RegistryKey key;
        return platform::open_key(hive, path, platform::KeyAccess::read, key) == RegistryStatus::ok;
    }

    // A shared component in use by the product through its group value.
    void add_component(std::string_view group, std::string_view component, std::optional<std::string_view> count,
                       std::optional<std::string_view> root_dir)
    {
        set(Hive::local_machine, version_key, "UseSharedFiles", "TRUE");
        set(Hive::local_machine, std::string(version_key) + "\\UnInstInfo", group, "1");
        std::string key = std::string(shared_key) + '\\' + std::string(component);
        RegistryKey created;
        ASSERT_EQ(platform::create_key(Hive::local_machine, key, created), RegistryStatus::ok);
        if (count)
            set(Hive::local_machine, key, "UseCount", *count);
        if (root_dir)
            set(Hive::local_machine, key, "RootDir", *root_dir);
    }
    std::optional<std::string> use_count(std::string_view component)
    {
        return text(Hive::local_machine, std::string(shared_key) + '\\' + std::string(component), "UseCount");
    }

    void install_orb(bool agent_service, bool activation_service)
    {
        set(Hive::local_machine, orb_key, "PathName", "C:\\Program Files\\Halvobroker");
        fs::create_directories(work.path("drives/c/Program Files/Halvobroker/bin"));
        fs::copy_file(built_file("tests/uninstall-doubles/orb_services_double/Register.dll"),
                      work.path("drives/c/Program Files/Halvobroker/bin/Register.dll"));
        if (agent_service)
            work.write("doubles/agent-service", "");
        if (activation_service)
            work.write("doubles/oad-service", "");
    }

    // Every file, folder and link under the workspace's drives and outside, with what files hold and links name.
    std::string files()
    {
        std::vector<std::string> lines;
        for (const char* top : {"drives", "outside"})
            for (const fs::directory_entry& entry : fs::recursive_directory_iterator(work.path(top))) {
                std::string line = fs::relative(entry.path(), work.path()).string();
                if (entry.is_symlink())
                    line += " -> " + fs::read_symlink(entry.path()).string();
                else if (entry.is_regular_file())
                    line += ": " + file_text(fs::relative(entry.path(), work.path()).string());
                lines.push_back(line);
            }
        std::sort(lines.begin(), lines.end());
        std::string listing;
        for (const std::string& line : lines)
            listing += line + '\n';
        return listing;
    }
    std::string file_text(const std::string& name)
    {
        std::string text = work.read(name);
        return text.starts_with("\x7f"
                                "ELF")
                   ? "(a library)"
                   : text;
    }
    std::string registry() { return work.read("config/qz/registry") + work.read("config/qz/registry-machine"); }
    std::vector<std::string> calls()
    {
        std::string text = work.read("doubles/calls");
        fs::remove(work.path("doubles/calls"));
        std::vector<std::string> lines;
        for (size_t start = 0, end; start < text.size(); start = end + 1) {
            end = std::min(text.find('\n', start), text.size());
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }

    Workspace work;
    void* helper = nullptr;
    decltype(&UninstInitialize) initialize = nullptr;
    decltype(&Del) delete_file = nullptr;
    decltype(&ZovudaduUninstall) remove_orb_services = nullptr;
};

bool library_is_loaded(const std::string& path)
{
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        ::dlclose(handle);
    return handle != nullptr;
}

TEST(Uninstall, RemovesTheUsersSettingsAndWhatNoOtherProductUsesAndASecondRunChangesNothing)
{
    Installation product;
    product.set(Hive::current_user, std::string(version_key) + "\\Editor", "Font", "Courier");
    product.set(Hive::current_user, std::string(version_key) + "\\Debugger\\Breakpoints", "Count", "0");
    product.set(Hive::current_user, "Software\\Vestrio\\Kestrane\\3.0", "Font", "Fixed");

    const std::string shared = "C:\\Program Files\\Common Files\\Vestrio Shared";
    const std::string shared_folder = "drives/c/Program Files/Common Files/Vestrio Shared/";
    product.set(Hive::local_machine, shared_key, "SharedFilesDir", shared);
    product.add_component("UseSharedData", "Data", "12", shared + "\\Data");
    product.work.write(shared_folder + "Data/table.db", "rows");
    product.add_component("UseSharedData", "SampleDictionary", "1", shared + "\\Dictionary");
    product.work.write(shared_folder + "Dictionary/words/a/apple.txt", "apple");
    product.work.write(shared_folder + "Dictionary/index", "a");
    fs::create_symlink(product.work.path("outside/precious.txt"), product.work.path(shared_folder + "Dictionary/file"));
    fs::create_symlink(product.work.path("outside"), product.work.path(shared_folder + "Dictionary/words/folder"));
    product.add_component("UseSharedMSHelp", "MSHelp", "1", shared + "\\Help");
    product.work.write(shared_folder + "HELP/Product.hlp", "help");
    product.work.write(shared_folder + "HELP/Product.cnt", "contents");
    product.work.write(shared_folder + "HELP/Locked.hlp/inside", "a read-only folder is deleted as a file, and stays");
    ::chmod(product.work.path(shared_folder + "HELP/Locked.hlp").c_str(), 0555);
    for (const char* file : {"Product.hlp", "product.CNT", "Other.hlp", "Locked.hlp"})
        product.set(Hive::local_machine, help_key, file, shared + "\\Help");
    product.add_component("UseSharedImages", "Image Files", "1", shared + "\\Images");
    product.work.write(shared_folder + "Images/a.bmp", "a");
    product.work.write(shared_folder + "Images/locked/inside.bmp", "b");
    ::chmod(product.work.path(shared_folder + "Images/locked").c_str(), 0555);
    product.install_orb(true, true);

    product.run_uninstall();

    EXPECT_FALSE(product.has_key(Hive::current_user, version_key));
    EXPECT_EQ(product.text(Hive::current_user, "Software\\Vestrio\\Kestrane\\3.0", "Font"), "Fixed");
    EXPECT_EQ(product.use_count("Data"), "11");
    EXPECT_EQ(product.use_count("SampleDictionary"), std::nullopt);
    EXPECT_FALSE(product.has_key(Hive::local_machine, std::string(shared_key) + "\\MSHelp"));
    // Its read-only folder stays on disk, but the product has let the component go.
    EXPECT_FALSE(product.has_key(Hive::local_machine, std::string(shared_key) + "\\Image Files"));
    EXPECT_EQ(product.text(Hive::local_machine, help_key, "Product.hlp"), std::nullopt);
    EXPECT_EQ(product.text(Hive::local_machine, help_key, "Product.cnt"), std::nullopt);
    EXPECT_EQ(product.text(Hive::local_machine, help_key, "Locked.hlp"), std::nullopt);
    EXPECT_EQ(product.text(Hive::local_machine, help_key, "Other.hlp"), shared + "\\Help");
    EXPECT_EQ(product.files(), "drives/c\n"
                               "drives/c/Program Files\n"
                               "drives/c/Program Files/Common Files\n"
                               "drives/c/Program Files/Common Files/Vestrio Shared\n"
                               "drives/c/Program Files/Common Files/Vestrio Shared/Data\n"
                               "drives/c/Program Files/Common Files/Vestrio Shared/Data/table.db: rows\n"
                               "drives/c/Program Files/Common Files/Vestrio Shared/HELP\n"
                               "drives/c/Program Files/Common Files/Vestrio Shared/HELP/Locked.hlp\n"
                               "drives/c/Program Files/Common Files/Vestrio Shared/HELP/Locked.hlp/inside: a "
                               "read-only folder is deleted as a file, and stays\n"
                               "drives/c/Program Files/Common Files/Vestrio Shared/Images\n"
                               "drives/c/Program Files/Common Files/Vestrio Shared/Images/locked\n"
                               "drives/c/Program Files/Common Files/Vestrio Shared/Images/locked/inside.bmp: b\n"
                               "drives/c/Program Files/Halvobroker\n"
                               "drives/c/Program Files/Halvobroker/bin\n"
                               "drives/c/Program Files/Halvobroker/bin/Register.dll: (a library)\n"
                               "outside/precious.txt: keep me\n");
    EXPECT_THAT(product.calls(),
                ElementsAre("KQUNINST.DLL load", "KQUNINST.DLL UNINSTALLZPXREGISTRY /zpxreg", "KQUNINST.DLL unload",
                            "Register.dll load", "Register.dll RemoveAgentService", "Register.dll RemoveOADService",
                            "Register.dll unload"));
    EXPECT_FALSE(library_is_loaded(product.work.path("helper/KQUNINST.DLL")));
    EXPECT_FALSE(library_is_loaded(product.work.path("drives/c/Program Files/Halvobroker/bin/Register.dll")));
    EXPECT_THAT(boxes, IsEmpty());

    std::string files = product.files(), registry = product.registry();
    product.run_uninstall(true);
    EXPECT_EQ(product.files(), files);
    EXPECT_EQ(product.registry(), registry);
    EXPECT_THAT(product.calls(), ElementsAre("KQUNINST.DLL load", "KQUNINST.DLL UNINSTALLZPXREGISTRY /zpxreg",
                                             "KQUNINST.DLL unload", "Register.dll load", "Register.dll unload"));
    EXPECT_THAT(boxes, IsEmpty());
    ::chmod(product.work.path(shared_folder + "Images/locked").c_str(), 0755);
    ::chmod(product.work.path(shared_folder + "HELP/Locked.hlp").c_str(), 0755);
}

// A group whose components could not all be given up keeps its value, naming those still held, and a later run gives
// up just those; a group once given up is not counted off again.
TEST(Uninstall, AGroupStaysUntilEachOfItsComponentsIsGivenUp)
{
    const std::string groups = std::string(version_key) + "\\UnInstInfo";
    Installation product;
    product.add_component("UseSharedData", "Data", "12", "C:\\Shared\\Data");
    product.add_component("UseSharedData", "SampleDictionary", "1", {});
    product.add_component("UseSharedImages", "Image Files", "not a count", "C:\\Shared\\Images");
    product.work.write("drives/c/Shared/Dictionary/words", "apple");

    product.run_uninstall();
    EXPECT_EQ(product.use_count("Data"), "11");
    EXPECT_EQ(product.use_count("SampleDictionary"), "1");
    EXPECT_EQ(product.text(Hive::local_machine, groups, "UseSharedData"), "SampleDictionary");
    EXPECT_EQ(product.text(Hive::local_machine, groups, "UseSharedImages"), "Image Files");

    product.set(Hive::local_machine, std::string(shared_key) + "\\SampleDictionary", "RootDir",
                "C:\\Shared\\Dictionary");
    product.set(Hive::local_machine, std::string(shared_key) + "\\Image Files", "UseCount", "3");
    product.run_uninstall();
    EXPECT_EQ(product.use_count("Data"), "11");
    EXPECT_FALSE(product.has_key(Hive::local_machine, std::string(shared_key) + "\\SampleDictionary"));
    EXPECT_FALSE(product.work.has("drives/c/Shared/Dictionary"));
    EXPECT_EQ(product.use_count("Image Files"), "2");
    EXPECT_EQ(product.text(Hive::local_machine, groups, "UseSharedData"), std::nullopt);
    EXPECT_EQ(product.text(Hive::local_machine, groups, "UseSharedImages"), std::nullopt);

    product.run_uninstall();
    EXPECT_EQ(product.use_count("Data"), "11");
    EXPECT_EQ(product.use_count("Image Files"), "2");
}

// What "UseCount" and "RootDir" of the one component "Data" make of its folder C:\Shared\Data.
TEST(Uninstall, AComponentGoesOnlyWithItsLastUserAndOnlyFromInsideTheRoot)
{
    struct Case {
        std::optional<std::string_view> count, root_dir;
        bool removed;
        std::optional<std::string_view> count_after; // none: the component's key is gone
    };
    const Case cases[] = {
        {"12", "C:\\Shared\\Data", false, "11"},
        {"2", "C:\\Shared\\Data", false, "1"},
        {"1", "C:\\Shared\\Data", true, {}},
        {"0", "c:/shared/DATA/", true, {}},
        {"x", "C:\\Shared\\Data", false, "x"},
        {" 12", "C:\\Shared\\Data", false, " 12"},
        {"-1", "C:\\Shared\\Data", false, "-1"},
        {"99999999999", "C:\\Shared\\Data", false, "99999999999"},
        {{}, "C:\\Shared\\Data", false, {}},
        {"1", {}, false, "1"},
        // A folder that the helper refuses to touch stays, but the product gives the component up.
        {"1", "", false, {}},
        {"1", "Shared\\Data", false, {}},
        {"1", "\\Shared\\Data", false, {}},
        {"1", "C:\\", false, {}},
        {"1", "C:\\Shared\\..\\..\\..\\outside", false, {}},
        {"1", "C:\\Shared\\Link", false, {}},
        {"1", "C:\\Shared\\Data\\table.db", false, {}},
        {"1", "C:\\Shared\\Gone", false, {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.count.value_or("no count")) + ", " + std::string(test.root_dir.value_or("none")));
        Installation product;
        product.add_component("UseSharedData", "Data", test.count, test.root_dir);
        product.work.write("drives/c/Shared/Data/table.db", "rows");
        product.work.write("drives/c/Shared/Data/sub/deeper.db", "more rows");
        fs::create_symlink(product.work.path("drives/c/Shared/Data"), product.work.path("drives/c/Shared/Link"));
        std::string before = product.files();

        product.run_uninstall();

        EXPECT_EQ(product.work.has("drives/c/Shared/Data"), !test.removed);
        if (!test.removed) {
            EXPECT_EQ(product.files(), before);
        }
        EXPECT_EQ(product.has_key(Hive::local_machine, std::string(shared_key) + "\\Data"),
                  test.count_after.has_value() || !test.count.has_value());
        EXPECT_EQ(product.use_count("Data"), test.count_after);
    }
}

TEST(Uninstall, SharedComponentsStayUnlessTheProductSaysItUsesThem)
{
    for (const char* use_shared_files : {"true", "TRUE "}) {
        Installation product;
        product.add_component("UseSharedData", "Data", "1", "C:\\Shared\\Data");
        product.set(Hive::local_machine, version_key, "UseSharedFiles", use_shared_files);
        product.work.write("drives/c/Shared/Data/table.db", "rows");
        product.run_uninstall();
        EXPECT_EQ(product.use_count("Data"), "1");
        EXPECT_TRUE(product.work.has("drives/c/Shared/Data/table.db"));
    }
    Installation product;
    product.add_component("UseSharedMSHelp", "Data", "1", "C:\\Shared\\Data");
    product.work.write("drives/c/Shared/Data/table.db", "rows");
    product.run_uninstall();
    EXPECT_EQ(product.use_count("Data"), "1");
}

TEST(Uninstall, TheSharedKeyGoesWithTheLastComponentAndItsFolderOnlyWhenEmpty)
{
    for (bool other_file : {false, true}) {
        Installation product;
        product.set(Hive::local_machine, shared_key, "SharedFilesDir", "C:\\Shared");
        product.add_component("UseSharedData", "Data", "1", "C:\\Shared\\Data");
        product.work.write("drives/c/Shared/Data/table.db", "rows");
        if (other_file)
            product.work.write("drives/c/Shared/readme.txt", "someone else's");
        product.run_uninstall();
        EXPECT_FALSE(product.work.has("drives/c/Shared/Data"));
        EXPECT_EQ(product.work.has("drives/c/Shared"), other_file);
        EXPECT_FALSE(product.has_key(Hive::local_machine, shared_key));
        EXPECT_TRUE(product.has_key(Hive::local_machine, "Software\\Vestrio"));
    }
}

TEST(Uninstall, AnAdministratorsInstallationAsksForWriteAccessToTheDefaultUser)
{
    enum class DefaultUser { writable, read_only, absent };
    struct Case {
        bool install_admin;
        DefaultUser default_user;
        bool removes;
    };
    const Case cases[] = {
        {false, DefaultUser::absent, true},
        {true, DefaultUser::writable, true},
        {true, DefaultUser::read_only, false},
        {true, DefaultUser::absent, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(static_cast<int>(&test - cases));
        Installation product;
        product.set(Hive::current_user, version_key, "Font", "Courier");
        if (test.install_admin)
            product.set(Hive::local_machine, version_key, "InstallAdmin", "installed by the administrator");
        if (test.default_user != DefaultUser::absent)
            product.set(Hive::users, ".Default", "Font", "Fixed");
        if (test.default_user == DefaultUser::read_only)
            ::chmod(product.work.path("config/qz/registry-users").c_str(), 0444);

        EXPECT_EQ(product.initialize(nullptr, nullptr, nullptr), 0);

        EXPECT_EQ(product.has_key(Hive::current_user, version_key), !test.removes);
        if (test.removes) {
            EXPECT_THAT(boxes, IsEmpty());
            EXPECT_THAT(product.calls(), ElementsAre("KQUNINST.DLL load", "KQUNINST.DLL UNINSTALLZPXREGISTRY /zpxreg",
                                                     "KQUNINST.DLL unload"));
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].caption, "");
            EXPECT_EQ(boxes[0].style, VxBoxStyle::warning);
            EXPECT_THAT(boxes[0].text, testing::HasSubstr("administrator"));
            EXPECT_THAT(product.calls(), IsEmpty());
        }
    }
}

TEST(Uninstall, TheOrbsServicesGoAsTheUserAnswers)
{
    struct Case {
        bool ask, agent_service, activation_service;
        std::vector<VxBoxAnswer> answers;
        std::vector<std::string> removals;
        size_t questions;
    };
    const Case cases[] = {
        {false, true, true, {}, {"Register.dll RemoveAgentService", "Register.dll RemoveOADService"}, 0},
        {true, true, true, {VxBoxAnswer::yes, VxBoxAnswer::no}, {"Register.dll RemoveAgentService"}, 2},
        {true, true, true, {VxBoxAnswer::no, VxBoxAnswer::yes}, {"Register.dll RemoveOADService"}, 2},
        {true, false, true, {VxBoxAnswer::yes}, {"Register.dll RemoveOADService"}, 1},
        {true, false, false, {}, {}, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(static_cast<int>(&test - cases));
        Installation product;
        product.install_orb(test.agent_service, test.activation_service);
        answers.assign(test.answers.begin(), test.answers.end());

        product.remove_orb_services(test.ask);

        std::vector<std::string> expected_calls{"Register.dll load"};
        expected_calls.insert(expected_calls.end(), test.removals.begin(), test.removals.end());
        expected_calls.push_back("Register.dll unload");
        EXPECT_EQ(product.calls(), expected_calls);
        ASSERT_EQ(boxes.size(), test.questions);
        for (const Box& box : boxes) {
            EXPECT_EQ(box.caption, "ORB services");
            EXPECT_EQ(box.style, VxBoxStyle::yes_no_question);
        }
        if (test.questions == 2) {
            EXPECT_THAT(boxes[0].text, testing::HasSubstr("agent"));
        }
    }
}

// Without windows and without a terminal to ask on, the helper's own boxes print and leave the services in place.
TEST(Uninstall, TheDefaultBoxWritesToStandardErrorAndAnswersNoWithoutATerminal)
{
    Installation product;
    product.install_orb(true, false);
    product.entry<decltype(&UninstSetMessageBox)>("UninstSetMessageBox")(nullptr);
    ASSERT_TRUE(std::freopen("/dev/null", "r", stdin));
    testing::internal::CaptureStderr();
    product.remove_orb_services(true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ORB services: The ORB's agent service is installed. Do you want to remove it?\n");
    EXPECT_THAT(product.calls(), ElementsAre("Register.dll load", "Register.dll unload"));
}

TEST(Uninstall, TheOrbsLibraryIsLoadedFromItsOwnFolderInsideTheRootOnly)
{
    for (bool ask : {false, true}) {
        Installation product;
        product.remove_orb_services(ask);
        EXPECT_THAT(boxes, IsEmpty()); // no ORB installed

        // Whatever the ask flag says, a library that does not load is reported, with what kept it from loading.
        const std::string library = "C:\\Program Files\\Halvobroker\\bin\\Register.dll";
        product.set(Hive::local_machine, orb_key, "PathName", "C:\\Program Files\\Halvobroker");
        product.remove_orb_services(ask);
        fs::create_directories(product.work.path("drives/c/Program Files/Halvobroker/bin/Register.dll"));
        product.remove_orb_services(ask);
        fs::remove_all(product.work.path("drives/c/Program Files/Halvobroker"));
        EXPECT_EQ(boxes, (std::vector<Box>{{"No such file or directory", library, VxBoxStyle::information},
                                           {"Is a directory", library, VxBoxStyle::information}}));

        // A link that leads out of the root is not followed, even to a library that would load.
        fs::create_directories(product.work.path("outside/bin"));
        fs::copy_file(built_file("tests/uninstall-doubles/orb_services_double/Register.dll"),
                      product.work.path("outside/bin/Register.dll"));
        fs::create_directories(product.work.path("drives/c/Program Files"));
        fs::create_symlink(product.work.path("outside"), product.work.path("drives/c/Program Files/Halvobroker"));
        product.work.write("doubles/agent-service", "");
        boxes.clear();
        product.remove_orb_services(ask);
        EXPECT_THAT(product.calls(), IsEmpty());
        EXPECT_EQ(boxes, (std::vector<Box>{{"Too many levels of symbolic links", library, VxBoxStyle::information}}));
    }
}

TEST(Uninstall, TheDatabaseEnginesLibraryIsFreedWhateverItHolds)
{
    Installation without_entry(Engine::without_entry);
    without_entry.initialize(nullptr, nullptr, nullptr);
    EXPECT_THAT(without_entry.calls(), ElementsAre("KQUNINST.DLL load", "KQUNINST.DLL unload"));

    Installation absent(Engine::absent);
    absent.initialize(nullptr, nullptr, nullptr);
    EXPECT_THAT(absent.calls(), IsEmpty());
    EXPECT_THAT(boxes, IsEmpty());
}

TEST(Uninstall, DelDeletesOneFileInsideTheRootAndShowsWhyOneStays)
{
    struct Case {
        std::string_view path;
        std::optional<std::string_view> error; // the text of the second box, when the file stays
        const char* gone;                      // what is no longer there afterwards
    };
    const Case cases[] = {
        {"C:\\Temp\\file.txt", {}, "drives/c/Temp/file.txt"},
        {"c:/temp/FILE.TXT", {}, "drives/c/Temp/file.txt"},
        {"C:\\Temp\\link", {}, "drives/c/Temp/link"},
        {"C:\\Temp\\absent.txt", "No such file or directory", nullptr},
        {"C:\\Nowhere\\file.txt", "No such file or directory", nullptr},
        {"C:\\Temp\\file.txt\\inside", "Not a directory", nullptr},
        {"C:\\Temp\\folder", "Is a directory", nullptr},
        {"C:\\Temp\\..\\..\\..\\outside\\precious.txt", "Permission denied", nullptr},
        {"Temp\\file.txt", "Permission denied", nullptr},
        {"", "Permission denied", nullptr},
        {"C:\\Temp\\outside\\precious.txt", "Too many levels of symbolic links", nullptr},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.path);
        Installation product;
        product.work.write("drives/c/Temp/file.txt", "temporary");
        product.work.write("drives/c/Temp/folder/inside.txt", "inside");
        fs::create_symlink(product.work.path("outside/precious.txt"), product.work.path("drives/c/Temp/link"));
        fs::create_symlink(product.work.path("outside"), product.work.path("drives/c/Temp/outside"));
        std::string before = product.files();

        EXPECT_EQ(product.delete_file(std::string(test.path).c_str()), 0);

        if (test.gone) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(product.work.path(test.gone))));
            EXPECT_EQ(product.work.read("outside/precious.txt"), "keep me");
        } else {
            EXPECT_EQ(product.files(), before);
        }
        std::vector<Box> expected;
        if (test.error)
            expected = {{std::string(test.path), "Attempting to delete...", VxBoxStyle::information},
                        {std::string(*test.error), "GetLastError", VxBoxStyle::information}};
        EXPECT_EQ(boxes, expected);
    }

    // Without the product's drives the file is not reached, and the box says so.
    Installation product;
    fs::remove_all(product.work.path("drives"));
    EXPECT_EQ(product.delete_file("C:\\Temp\\file.txt"), 0);
    EXPECT_EQ(boxes, (std::vector<Box>{{"C:\\Temp\\file.txt", "Attempting to delete...", VxBoxStyle::information},
                                       {"No such file or directory", "GetLastError", VxBoxStyle::information}}));
}

} // namespace
} // namespace qz::test
