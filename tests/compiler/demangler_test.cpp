#include "compiler/decl/names/demangler.h"

#include <gtest/gtest.h>

namespace qz {
namespace {

struct Example {
    const char* link_name;
    const char* text;
    NameKind kind;
};

constexpr Example examples[] = {
    {"@f$qv", "f()", NameKind::function},
    {"@f$qipxc", "f(int, const char *)", NameKind::function},
    {"@g$qx1At1xt1", "g(const A, A, const A)", NameKind::function},
    {"@A@f$qqri", "__fastcall A::f(int)", NameKind::function},
    {"@f$qpqic$vM1AiM1Axqv$ia3$a4$ule",
     "f(void (*)(int, char), int A::*, int (A::*)() const, unsigned long[3][4], ...)", NameKind::function},
    {"@N@C@$bctr$qv", "N::C::C()", NameKind::constructor},
    {"@A@$bdtr$qv", "A::~A()", NameKind::destructor},
    {"@N@C@$badd$xqi", "N::C::operator +(int) const", NameKind::operator_function},
    {"@$bcoma$q1At1", "operator ,(A, A)", NameKind::operator_function},
    {"@A@$barwm$qi", "A::operator ->*(int)", NameKind::operator_function},
    {"@A@$opxc$qv", "A::operator const char *()", NameKind::conversion},
    {"@%V$5%V$i%ii$i3$4bool$i1$%@f$qv", "V<V<int>, int, 3, true>::f()", NameKind::function},
    {"@%X$M1Ai$mA$m$%@n", "X<&A::m>::n", NameKind::data},
    {"@%max$i%$qii$i", "int max<int>(int, int)", NameKind::function},
    {"@%Set$tc$iuc$0$iuc$255%@f$qv", "Set<char, 0, 255>::f()", NameKind::function},
    {"@Base@3", "Base:: (rtti)", NameKind::virtual_table},
    {"@$xt$3N@C", "__tpdsc__ N::C", NameKind::type_descriptor},
    {"@$vc1$B0$1$4$", "__thunk__ [B,0,1,4]", NameKind::vcall_thunk},
    {"@@$cf$@f$qv", "__vdflg__ f()", NameKind::function},
    {"@_$ECAB$@f$qi", "__ectbl__ f(int)", NameKind::function},
    {"@F$QI", "f(int)", NameKind::function},
};

constexpr NameStatusFlags failures = NameStatus::truncated | NameStatus::input_too_long | NameStatus::malformed;

TEST(Demangler, DecodesEachFormOfName)
{
    for (const Example& example : examples) {
        const DemangledName name = demangle_name(example.link_name);
        EXPECT_EQ(name.text, example.text);
        EXPECT_EQ(name.kind, example.kind) << example.link_name;
        EXPECT_FALSE(name.status.has_any(failures)) << example.link_name;
    }
}

TEST(Demangler, SplitsQualifierFromBaseName)
{
    const DemangledName name = demangle_name("@A@B@f$qqri", Signature::omit);
    EXPECT_EQ(name.text, "A::B::f");
    EXPECT_EQ(name.qualifier, "A::B");
    EXPECT_EQ(name.base_name, "f");
    EXPECT_EQ(name.status_word(), 0x106u);
}

TEST(Demangler, CopiesANameThatIsNotMangled)
{
    EXPECT_EQ(demangle_name("NAME").text, "NAME");
    EXPECT_EQ(demangle_name("NAME").status_word(), 0x80000000u);
    EXPECT_EQ(demangle_name("NAME", Signature::include, 3).text, "NA");
}

TEST(Demangler, SaysWhichCheckAMalformedNameFailed)
{
    const std::pair<const char*, const char*> faults[] = {
        {"@$dc1$B0$0$0$", "{1014}"}, {"@$vc2$B0$0$0$", "{982}"}, {"@$bctr$qv", "{1377}"},
        {"@f$i", "{1399}"},          {"@f$q9A", "{299}"},        {"@A@$bxyz$qv", "{961}"},
    };
    for (const auto& [link_name, mark] : faults) {
        const DemangledName name = demangle_name(link_name);
        EXPECT_TRUE(name.status.has(NameStatus::malformed)) << link_name;
        EXPECT_NE(name.text.find(mark), std::string::npos) << name.text;
    }
}

TEST(Demangler, StopsAtTheLongestName)
{
    const DemangledName name = demangle_name("@" + std::string(300, 'a'));
    EXPECT_TRUE(name.status.has(NameStatus::input_too_long));
    EXPECT_EQ(name.text, std::string(250, 'a') + "...");
}

TEST(Demangler, StaysWithinItsRoomWhateverTheInput)
{
    std::vector<std::string> names = {"@f$q" + std::string(40, 'i') + "tz", "@f$q" + std::string(200, 'p')};
    for (const Example& example : examples)
        names.push_back(example.link_name);
    for (const std::string& name : names) {
        for (size_t length = 0; length <= name.size(); ++length) {
            for (const size_t size : {0, 1, 4, 12, 9000})
                EXPECT_LT(demangle_name(name.substr(0, length), Signature::include, size).text.size(), size ? size : 1);
        }
    }
    EXPECT_TRUE(demangle_name("@f$qii", Signature::include, 4).status.has(NameStatus::truncated));
}

} // namespace
} // namespace qz
