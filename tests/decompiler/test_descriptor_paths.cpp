// Parameter counts from method descriptors, and where the decompiler's
// output goes.
#include "decompiler/DecompilerTestSupport.h"

using namespace telmora;
using namespace telmora::test;

namespace {

struct DescriptorCase {
    const char* name;
    const char* descriptor;
    int count;
};

void PrintTo(const DescriptorCase& c, std::ostream* os) { *os << '"' << c.descriptor << '"'; }

class Descriptor : public ::testing::TestWithParam<DescriptorCase> {};

TEST_P(Descriptor, CountsParameters) {
    EXPECT_EQ(DescriptorParameterCount(QString::fromLatin1(GetParam().descriptor)), GetParam().count)
        << GetParam().descriptor;
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, Descriptor,
    ::testing::Values(DescriptorCase{"no_parameters", "()V", 0}, DescriptorCase{"one_int", "(I)V", 1},
                      DescriptorCase{"int_long_array_string", "(I[JLjava/lang/String;)V", 3},
                      DescriptorCase{"map_matrix_double_boolean", "([[Ljava/util/Map;DZ)[Ljava/lang/Object;", 3},
                      DescriptorCase{"inner_class_constructor", "(Lcom/ex/Main;ILjava/lang/String;)V", 3},
                      DescriptorCase{"every_primitive", "(BCDFIJSZ)J", 8},
                      DescriptorCase{"empty", "", -1},
                      DescriptorCase{"no_parentheses", "I", -1},
                      DescriptorCase{"unclosed_parameters", "(I", -1},
                      DescriptorCase{"class_without_semicolon", "(Ljava/lang/String)V", -1},
                      DescriptorCase{"empty_class_name", "(L;)V", -1},
                      DescriptorCase{"unknown_letter", "(Q)V", -1},
                      DescriptorCase{"array_of_nothing", "([)V", -1},
                      DescriptorCase{"no_result", "(I)", -1},
                      DescriptorCase{"two_results", "(I)VV", -1}),
    [](const ::testing::TestParamInfo<DescriptorCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

TEST(Paths, DecompilerOutputPathKeepsTheSimpleName) {
    const struct {
        const char* dir;
        const char* thisClass;
        const char* path;
    } cases[] = {
        {"/opt/t/", "com/example/Foo", "/opt/t/JAD/Source/Foo.java"},
        {"/opt/t/", "Foo", "/opt/t/JAD/Source/Foo.java"},
        {"/opt/t/", "com/ex/Main$Inner", "/opt/t/JAD/Source/Main$Inner.java"},
        {"/opt/t", "a\\b:c/ D \t", "/opt/t/JAD/Source/D.java"},
        {"/opt/t/", "Label18", "/opt/t/JAD/Source/Label18.java"},
        {"/opt/t/", "../../etc/passwd", "/opt/t/JAD/Source/passwd.java"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecompilerOutputPath(QString::fromUtf8(c.dir), QString::fromUtf8(c.thisClass)).toStdString(),
                  c.path)
            << c.thisClass;
    }
}

TEST(Paths, ShortPathOfIsThePathWhenItExists) {
    auto dir = MakeTempDir();
    const QString file = dir->filePath(QStringLiteral("a file.class"));
    WriteText(file, "x");
    EXPECT_EQ(ShortPathOf(file), file);
    EXPECT_EQ(ShortPathOf(dir->path() + u'/'), dir->path() + u'/');
    EXPECT_EQ(ShortPathOf(dir->filePath(QStringLiteral("absent"))), QString());
    EXPECT_EQ(ShortPathOf(QString()), QString());
}

}  // namespace
