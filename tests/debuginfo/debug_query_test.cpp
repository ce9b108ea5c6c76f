// The class browser's queries over a program compiled with debug and browse information.
#include "compiler/ide/debuginfo/debug_query.h"
#include "tests/harness/workspace.h"

#include <gmock/gmock.h>

namespace qz::test {
namespace {

using namespace debuginfo;
using testing::ElementsAre;
using testing::IsSupersetOf;
using testing::UnorderedElementsAre;

constexpr std::string_view program = R"(class Animal {
public:
    int legs;
    virtual int sound() { return legs; }
};
class Pet {
public:
    const char *owner;
};
class Dog : public Animal, public Pet {
public:
    int bark() { return sound() + 1; }
private:
    int tricks;
};
class Puppy : public Dog {
public:
    int age;
};
class Tree {
public:
    int rings;
};
class Rock {
public:
    int weight;
};
typedef Tree Oak;
int forest = 3;
int total(Tree *tree)
{
    int sum = tree->rings;
    sum += forest;
    sum += forest;
    return sum;
}
int main()
{
    Puppy puppy;
    Tree tree;
    Rock rock;
    tree.rings = 1;
    rock.weight = 2;
    puppy.legs = 4;
    puppy.age = rock.weight;
    return total(&tree) + puppy.bark() - 12;
}
)";

class Browser : public testing::Test {
protected:
    void SetUp() override
    {
        workspace.write("zoo.cpp", program);
        const Outcome built = workspace.run("qzc32 -q -w- -v -R zoo.cpp && qzrun zoo.exe");
        ASSERT_EQ(built.status, 0) << built.output;
        ASSERT_TRUE(query.debug_query_open(workspace.path("zoo.exe")));
    }

    std::vector<std::string> names(QueryIterator iterator,
                                   std::optional<QuerySymbol> (DebugQuery::*next)(QueryIterator&))
    {
        std::vector<std::string> list;
        while (auto symbol = (query.*next)(iterator))
            list.push_back(query.debug_query_symbol_text(*symbol, 0));
        return list;
    }

    QuerySymbol class_named(std::string_view name)
    {
        QueryIterator classes = query.debug_query_classes();
        while (auto next = query.debug_query_next_class(classes))
            if (next->name_text == name)
                return *next;
        ADD_FAILURE() << "no class " << name;
        return {};
    }

    Workspace workspace;
    DebugQuery query;
};

TEST_F(Browser, ClassesAndTheirHierarchies)
{
    EXPECT_EQ(query.debug_query_class_count(), 6u);
    EXPECT_THAT(names(query.debug_query_classes(), &DebugQuery::debug_query_next_mi_class),
                UnorderedElementsAre("Animal", "Pet", "Dog", "Puppy"));
    EXPECT_THAT(names(query.debug_query_classes(), &DebugQuery::debug_query_next_root_class), ElementsAre());
    EXPECT_THAT(names(query.debug_query_classes(), &DebugQuery::debug_query_next_lone_class),
                UnorderedElementsAre("Tree", "Rock"));

    const QuerySymbol dog = class_named("Dog");
    EXPECT_THAT(names(query.debug_query_bases(dog), &DebugQuery::debug_query_next_base), ElementsAre("Animal", "Pet"));
    EXPECT_EQ(query.debug_query_base_count(dog), 2u);
    EXPECT_THAT(names(query.debug_query_derived_classes(class_named("Animal")), &DebugQuery::debug_query_next_listed),
                ElementsAre("Dog"));
    EXPECT_EQ(query.debug_query_derived_count(dog), 1u);
}

TEST_F(Browser, MembersAndInheritedMembers)
{
    const QuerySymbol dog = class_named("Dog");
    EXPECT_THAT(names(query.debug_query_members(dog), &DebugQuery::debug_query_next_member),
                IsSupersetOf({"Dog::bark", "Dog::tricks"}));
    QueryIterator members = query.debug_query_members(dog);
    while (auto member = query.debug_query_next_member(members)) {
        if (member->name_text == "tricks") {
            EXPECT_EQ(member->category,
                      query_category::variable | query_category::data_member | query_category::is_private);
        }
        if (member->name_text == "bark") {
            EXPECT_EQ(member->display_category(), 5);
        }
    }
    EXPECT_THAT(names(query.debug_query_inherited_members(class_named("Puppy")),
                      &DebugQuery::debug_query_next_inherited_member),
                IsSupersetOf({"Dog::bark", "Animal::legs", "Animal::sound", "Pet::owner"}));
}

TEST_F(Browser, DeclarationsAndReferences)
{
    const auto forest = query.debug_query_find_symbol("zoo.cpp", 40, "forest", 7);
    ASSERT_TRUE(forest.has_value());
    const auto declared = query.debug_query_declaration(*forest);
    ASSERT_TRUE(declared.has_value());
    EXPECT_THAT(declared->first, testing::EndsWith("zoo.cpp"));
    EXPECT_EQ(declared->second, 29u);
    std::vector<uint32_t> lines;
    QueryIterator references = query.debug_query_references(*forest);
    while (auto reference = query.debug_query_next_reference(references))
        lines.push_back(reference->line);
    EXPECT_THAT(lines, IsSupersetOf({33u, 34u}));

    const auto sum = query.debug_query_find_symbol("zoo.cpp", 32, "sum", 1);
    ASSERT_TRUE(sum.has_value());
    EXPECT_EQ(sum->display_category(), 3);
    EXPECT_FALSE(query.debug_query_find_symbol("zoo.cpp", 32, "sum", 4).has_value());

    const DebugSymbol* bark = query.reader().find_global_symbol(LookupKey::ordinary, "@Dog@bark");
    ASSERT_NE(bark, nullptr);
    const auto owner = query.debug_query_class_at_address(bark->value);
    ASSERT_TRUE(owner.has_value());
    EXPECT_EQ(owner->name_text, "Dog");
    const auto position = query.debug_query_source_position(bark->value);
    ASSERT_TRUE(position.has_value());
    EXPECT_EQ(position->second, 12u);
}

TEST_F(Browser, TheListSelectsEntriesByPrefixAndCategory)
{
    auto list = query.debug_query_symbol_list();
    ASSERT_GT(query.debug_query_list_count(*list), 8u);
    const auto selected = [&] {
        std::vector<std::string> names;
        for (const QuerySymbol* entry = query.debug_query_first_selected(*list); entry;
             entry = query.debug_query_next_selected(*list, *entry))
            names.push_back(entry->name_text);
        return names;
    };
    const uint16_t types = query_filter_bits[2];
    query.debug_query_filter_list(*list, "Pu", types);
    EXPECT_THAT(selected(), ElementsAre("Puppy"));
    query.debug_query_filter_list(*list, "P", types);
    EXPECT_THAT(selected(), ElementsAre("Pet", "Puppy"));
    query.debug_query_filter_list(*list, "Pu", 0xFFFF);
    EXPECT_THAT(selected(), ElementsAre("Puppy", "Puppy:: (rtti)", "Puppy::Puppy()"));
    query.debug_query_filter_list(*list, "to", 1);
    EXPECT_THAT(selected(), ElementsAre("total"));
    // A new prefix that is no extension of the old one, with a new filter: both hold.
    query.debug_query_filter_list(*list, "O", query_filter_bits[2]);
    EXPECT_THAT(selected(), ElementsAre("Oak"));
    EXPECT_EQ(query.debug_query_filter_list(*list, "", 0xFFFF), query.debug_query_list_count(*list));
    EXPECT_EQ(query.debug_query_last_selected(*list), &list->entries.back());
}

TEST(BrowserOfTwoUnits, TheReferencesOfAGlobalComeFromEveryUnit)
{
    Workspace workspace;
    workspace.write("a.cpp", "int counter = 1;\nint other();\nint main()\n{\n    int first = counter;\n    return "
                             "first + other() - 3;\n}\n");
    workspace.write("b.cpp", "extern int counter;\n\nint other()\n{\n    counter++;\n    return counter;\n}\n");
    ASSERT_EQ(workspace.run("qzc32 -q -w- -v -R a.cpp b.cpp && qzrun a.exe").status, 0);
    DebugQuery query;
    ASSERT_TRUE(query.debug_query_open(workspace.path("a.exe")));
    const auto counter = query.debug_query_find_symbol("", 0, "counter", 4);
    ASSERT_TRUE(counter.has_value());
    std::vector<std::string> references;
    QueryIterator iterator = query.debug_query_references(*counter);
    while (auto reference = query.debug_query_next_reference(iterator))
        references.push_back(std::string(reference->file_name.substr(reference->file_name.find_last_of("/\\") + 1)) +
                             ":" + std::to_string(reference->line));
    EXPECT_THAT(references, IsSupersetOf({"a.cpp:5", "b.cpp:5", "b.cpp:6"}));
}

// An inline function whose body is also compiled out of line, for a pointer to it, has its uses noted once: where
// the body was first parsed.
TEST(BrowserOfAnInlineFunction, ListsEachUseInItsBodyOnce)
{
    Workspace workspace;
    workspace.write("n.cpp", "struct N { N* next; int v; };\n"
                             "inline int g(N* n) {\n"
                             "    N* m = n->next;\n"
                             "    return m->v + (int)sizeof(N);\n"
                             "}\n"
                             "int (*pg)(N*) = g;\n"
                             "int main() { N a = { 0, 1 }; N b = { &a, 2 }; return g(&b) + pg(&b) - 18; }\n");
    const Outcome built = workspace.run("qzc32 -q -w- -v -R n.cpp && qzrun n.exe");
    ASSERT_EQ(built.status, 0) << built.output;
    DebugQuery query;
    ASSERT_TRUE(query.debug_query_open(workspace.path("n.exe")));
    const auto type = query.debug_query_find_symbol("n.cpp", 3, "N", 5);
    ASSERT_TRUE(type.has_value());
    std::vector<uint32_t> lines;
    QueryIterator references = query.debug_query_references(*type);
    while (auto reference = query.debug_query_next_reference(references))
        lines.push_back(reference->line);
    EXPECT_THAT(lines, UnorderedElementsAre(1u, 2u, 3u, 4u, 6u, 7u));
}

TEST(BrowserWithoutDebugInformation, FindsNothing)
{
    Workspace workspace;
    workspace.write("plain.c", "int main(void) { return 0; }");
    ASSERT_EQ(workspace.run("qzc32 -q plain.c").status, 0);
    DebugQuery query;
    ASSERT_TRUE(query.debug_query_open(workspace.path("plain.exe")));
    EXPECT_EQ(query.debug_query_class_count(), 0u);
    EXPECT_FALSE(query.debug_query_find_symbol("plain.c", 1, "main", 7).has_value());
    EXPECT_EQ(query.debug_query_list_count(*query.debug_query_symbol_list()), 0u);
}

} // namespace
} // namespace qz::test
