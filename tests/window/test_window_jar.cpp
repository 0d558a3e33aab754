// A jar in the window: chosen and loaded like a class file, its classes in
// the tree, a click loading one, patches to several classes saved as one jar
// that java -jar runs.

#include <QFileDialog>

#include "window/WindowFixture.h"

namespace fs = std::filesystem;
using namespace telmora;
using namespace telmora::test;

namespace {

class JarWindowTest : public WindowTest {
protected:
    // app.jar from the jar tool: Sample (the Main-Class) and Three.
    std::string MakeJar() {
        const std::string classes = dir_ + "/classes";
        fs::create_directories(classes);
        fs::copy_file(Sample(), classes + "/Sample.class");
        fs::copy_file(Fixture("Three.class"), classes + "/Three.class");
        WriteFile(dir_ + "/manifest.txt", "Main-Class: Sample\n");
        const std::string jar = dir_ + "/app.jar";
        std::string log;
        EXPECT_EQ(RunCommand(ShellQuote(JarProgram()) + " cfm " + ShellQuote(jar) + " " +
                                 ShellQuote(dir_ + "/manifest.txt") + " -C " + ShellQuote(classes) +
                                 " Sample.class -C " + ShellQuote(classes) + " Three.class 2>&1",
                             &log),
                  0)
            << log;
        return jar;
    }

    std::string RunJar(const std::string& jar) {
        std::string out;
        RunCommand(ShellQuote(JavaProgram()) + " -Xverify:all -jar " + ShellQuote(jar) + " 2>&1", &out);
        return out.substr(0, out.find('\n'));
    }
};

TEST_F(JarWindowTest, AJarIsChosenOpenedPatchedInTwoClassesAndSaved) {
    TForm1& w = Open();
    const std::string jar = MakeJar();
    ASSERT_EQ(RunJar(jar), "42");
    EXPECT_TRUE(w.OpenDialog1->nameFilters().join(' ').contains(QStringLiteral("*.jar")));
    chosen_ = Q(jar);
    QTest::mouseClick(w.SpeedButton1, Qt::LeftButton);
    ASSERT_EQ(w.Edit4->text(), Q(jar));
    QTest::mouseClick(w.Button1, Qt::LeftButton);
    ASSERT_TRUE(messages_.messages.empty()) << messages_.messages[0];

    // The tree holds the jar and its classes, no class yet; nothing to save.
    EXPECT_TRUE(w.IsStructureTabVisible());
    ASSERT_NE(w.JarNode, nullptr);
    EXPECT_EQ(w.JarNode->text(0), QStringLiteral("app.jar"));
    EXPECT_EQ(ChildTexts(w.JarNode), (QStringList{QStringLiteral("Sample.class"), QStringLiteral("Three.class")}));
    EXPECT_EQ(w.MethodsNode, nullptr);
    EXPECT_FALSE(w.Button10->isEnabled());

    ClickNode(Child(w.JarNode, QStringLiteral("Sample.class")));
    ASSERT_NE(w.MethodsNode, nullptr);
    EXPECT_EQ(w.Label18->text(), QStringLiteral("Sample"));
    EXPECT_TRUE(w.Button10->isEnabled());
    ClickMethod(QStringLiteral("main"));
    ReplaceInListing(QStringLiteral("bipush, 2A"), QStringLiteral("bipush, 2B"));
    // Apply is enabled by a flag box, as for a loose class.
    Toggle(w.CheckBox4);
    Toggle(w.CheckBox4);
    ASSERT_TRUE(w.Button2->isEnabled());
    QTest::mouseClick(w.Button2, Qt::LeftButton);
    ASSERT_TRUE(messages_.messages.empty()) << messages_.messages[0];

    // Another class of the jar, changed too; then back to the first, whose
    // change is still there.
    ClickNode(Child(w.JarNode, QStringLiteral("Three.class")));
    EXPECT_EQ(w.Label18->text(), QStringLiteral("Three"));
    const QString firstMethod = ChildTexts(w.MethodsNode).value(0);
    ClickMethod(firstMethod);
    Toggle(w.CheckBox5);  // final
    ASSERT_TRUE(w.Button2->isEnabled());
    QTest::mouseClick(w.Button2, Qt::LeftButton);
    ASSERT_TRUE(messages_.messages.empty()) << messages_.messages[0];
    ClickNode(Child(w.JarNode, QStringLiteral("Sample.class")));
    ClickMethod(QStringLiteral("main"));
    EXPECT_TRUE(w.SynEdit1->text().contains(QStringLiteral("bipush, 2B"))) << w.SynEdit1->text().toStdString();

    w.PageControl1->setCurrentWidget(w.TabSheet1);
    QTest::mouseClick(w.Button10, Qt::LeftButton);
    ASSERT_EQ(messages_.messages, Strings{"Файл сохранеён!"});
    const std::string saved = dir_ + "/app_res.jar";
    ASSERT_TRUE(fs::exists(saved));
    EXPECT_EQ(RunJar(saved), "43");

    // The saved jar holds Three's change too.
    ClassSession back;
    ASSERT_TRUE(back.Load(saved + "!/Three.class").ok());
    const uint16_t flags = back.Methods()[0].flags;
    ClassSession before;
    ASSERT_TRUE(before.Load(jar + "!/Three.class").ok());
    EXPECT_EQ(flags, before.Methods()[0].flags ^ 0x0010);
}

TEST_F(JarWindowTest, AClassNamedInsideAJarLoadsWithTheJarBesideIt) {
    TForm1& w = Open();
    const std::string jar = MakeJar();
    Load(jar + "!/Three.class");
    ASSERT_TRUE(messages_.messages.empty()) << messages_.messages[0];
    EXPECT_EQ(w.Label18->text(), QStringLiteral("Three"));
    ASSERT_NE(w.JarNode, nullptr);
    EXPECT_EQ(ChildTexts(w.JarNode).size(), 2);

    // A missing entry is told by its name; a loose class closes the jar.
    Load(jar + "!/Missing.class");
    ASSERT_EQ(messages_.messages.size(), 1u);
    EXPECT_EQ(messages_.messages[0], jar + "!/Missing.class: the jar has no such entry");
    Load(Sample());
    EXPECT_EQ(w.JarNode, nullptr);
    EXPECT_EQ(w.Label18->text(), QStringLiteral("Sample"));
}

// The decompiler reads files: a class from a jar reaches it as a file of the
// class's bytes, as they stand after the changes applied to it.
TEST_F(JarWindowTest, TheDecompilerGetsAJarClassAsAFileOfItsBytes) {
    // A decompiler that keeps a copy of each class file it is given.
    fs::create_directories(programDir_ + "JAD/Source");
    const std::string jad = programDir_ + "JAD/jad";
    const std::string got = dir_ + "/given.class";
    WriteFile(jad, "#!/bin/sh\n[ \"$1\" = --serve ] || exit 2\nwhile read -r path; do\n  cp \"$path\" " +
                       ShellQuote(got) + "\n  printf 'OK 12\\nclass Foo {}'\ndone\n");
    fs::permissions(jad, fs::perms::owner_all);
    TForm1& w = Open();
    const std::string jar = MakeJar();
    Load(jar + "!/Sample.class");
    ASSERT_TRUE(messages_.messages.empty()) << messages_.messages[0];
    ASSERT_TRUE(WaitFor(w.Decompiler, 30000));
    EXPECT_EQ(ReadFile(got), ReadFile(Sample()));

    ClickMethod(QStringLiteral("main"));
    Toggle(w.CheckBox5);
    QTest::mouseClick(w.Button2, Qt::LeftButton);
    ClickNode(Child(w.JarNode, QStringLiteral("Three.class")));
    ASSERT_TRUE(WaitFor(w.Decompiler, 30000));
    EXPECT_EQ(ReadFile(got), ReadFile(Fixture("Three.class")));
    ClickNode(Child(w.JarNode, QStringLiteral("Sample.class")));
    ASSERT_TRUE(WaitFor(w.Decompiler, 30000));
    ClassSession given;
    ASSERT_TRUE(given.Load(got).ok());
    EXPECT_EQ(given.Methods()[1].name, "main");
    EXPECT_EQ(given.Methods()[1].flags, 0x0019) << "public static final, as applied";
}

}  // namespace
