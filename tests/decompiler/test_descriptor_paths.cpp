// Where the decompiler's output goes.
#include "decompiler/DecompilerTestSupport.h"

using namespace telmora;
using namespace telmora::test;

namespace {

// The name is what follows the last slash, backslash or colon, with blanks around it trimmed:
// "a\b:c/ D" and a tab give D. A dollar sign stays, so an inner class gets a file of its own.
// "../../etc/passwd" comes down to passwd, which keeps the output inside JAD/Source, and a folder
// without a final slash gets one.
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
    // A path that does not exist gives an empty string, as an empty path does.
    EXPECT_EQ(ShortPathOf(dir->filePath(QStringLiteral("absent"))), QString());
    EXPECT_EQ(ShortPathOf(QString()), QString());
}

}  // namespace
