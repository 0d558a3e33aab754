// The frame computation's parts on small hand-made code: where old offsets go
// when code changes, max_stack and max_locals over every path, and the
// StackMapTable's compressed forms read back as written.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "classio/ClassReader.h"
#include "classio/ConstPoolText.h"
#include "frames/Code.h"
#include "frames/CodeUpdate.h"
#include "frames/Frames.h"
#include "frames/OffsetMap.h"
#include "frames/Types.h"
#include "session/ClassSession.h"
#include "support/TestSupport.h"

namespace telmora::frames {
namespace {

DecodedCode Decode(const std::string& hex) {
    Result<DecodedCode> code = DecodeCode(hex);
    EXPECT_TRUE(code.ok()) << hex << ": " << code.status().text;
    return code.ok() ? *code : DecodedCode{};
}

// Names interned by several threads at once, while the table grows: one
// copy of each, the same for every thread, holding the name's text.
TEST(InternTest, ThreadsGetTheOneCopyOfEachName) {
    constexpr int kThreads = 4, kNames = 40009;  // a prime: each order below visits every name
    auto name = [](int i) { return "intern/test/Name" + std::to_string(i) + (i % 3 == 0 ? "Longer$Part" : ""); };
    std::vector<std::vector<std::string_view>> got(kThreads, std::vector<std::string_view>(kNames));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread in its own order, so that adds and finds interleave.
            for (int k = 0; k < kNames; ++k) {
                const int i = (k * (2 * t + 1) + t * 7919) % kNames;
                got[t][i] = frames::Intern(name(i));
            }
        });
    }
    for (std::thread& th : threads) {
        th.join();
    }
    for (int i = 0; i < kNames; ++i) {
        ASSERT_EQ(got[0][i], name(i)) << i;
        for (int t = 1; t < kThreads; ++t) {
            ASSERT_EQ(got[t][i].data(), got[0][i].data()) << i << " thread " << t;
        }
    }
    EXPECT_EQ(frames::Intern(name(17)).data(), got[2][17].data());
    EXPECT_TRUE(frames::Intern("").empty());
}

TEST(OffsetMapTest, OldOffsetsLandOnTheSameInstructionsOrWhereTheyWereReplaced) {
    struct Query {
        uint32_t old;
        std::optional<uint32_t> exact;
        uint32_t landing;
    };
    struct Case {
        std::string name, before, after;
        std::vector<Query> queries;
    };
    const std::vector<Case> cases = {
        {"nop inserted first", "1AAC", "001AAC", {{0, 1, 1}, {1, 2, 2}, {2, 3, 3}}},
        // iconst_2 and iadd deleted: both land after the kept iconst_1.
        {"instructions deleted", "040560AC", "04AC",
         {{0, 0, 0}, {1, std::nullopt, 1}, {2, std::nullopt, 1}, {3, 1, 1}, {4, 2, 2}}},
        // bipush became sipush: it lands where sipush starts; the goto is
        // the same line although its offset operand differs.
        {"longer instruction", "100AA70003AC", "1103E8A70003AC",
         {{0, std::nullopt, 0}, {2, 3, 3}, {5, 6, 6}}},
        {"branch whose offset moved", "A7000400AC", "00A7000400AC", {{0, 1, 1}, {3, 4, 4}, {4, 5, 5}}},
        {"nothing changed", "1A1B60AC", "1A1B60AC", {{0, 0, 0}, {2, 2, 2}, {4, 4, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OffsetMap map(Decode(c.before), Decode(c.after));
        for (const Query& q : c.queries) {
            EXPECT_EQ(map.Exact(q.old), q.exact) << "old offset " << q.old;
            EXPECT_EQ(map.Map(q.old), q.landing) << "old offset " << q.old;
        }
        EXPECT_EQ(map.Identity(), c.before == c.after);
    }
}

TEST(OffsetMapTest, AlignmentIsALongestCommonSubsequence) {
    using Pairs = std::vector<std::pair<int, int>>;
    EXPECT_EQ(AlignSequences({"a", "b", "c", "d"}, {"a", "x", "c", "d"}), (Pairs{{0, 0}, {2, 2}, {3, 3}}));
    EXPECT_EQ(AlignSequences({"p", "a", "b", "q"}, {"p", "b", "a", "b", "q"}),
              (Pairs{{0, 0}, {1, 2}, {2, 3}, {3, 4}}));
    EXPECT_EQ(AlignSequences({"a", "b"}, {}), Pairs{});
}

TEST(DecodeTest, BranchesIntoAnInstructionAndCutInstructionsAreRefused) {
    EXPECT_FALSE(DecodeCode("A70002AC").ok());  // goto into its own operand
    EXPECT_FALSE(DecodeCode("11E8").ok());      // sipush cut off
    EXPECT_FALSE(DecodeCode("FEAC").ok());      // no such opcode
    // iload_0; tableswitch 0..1 (two pad bytes) to 24, 24, 26; iconst_1 ireturn iconst_2 ireturn
    Result<DecodedCode> sw =
        DecodeCode("1AAA0000" "00000017" "00000000" "00000001" "00000017" "00000019" "04AC05AC");
    ASSERT_TRUE(sw.ok()) << sw.status().text;
    EXPECT_EQ(sw->insns[1].length, 23u);
    EXPECT_EQ(sw->insns[1].targets, (std::vector<uint32_t>{24, 24, 26}));
    EXPECT_EQ(sw->At(24), 2);
}

// One record decoded code after code (longer, shorter, refused) holds
// exactly what a fresh decoding gives each time.
TEST(DecodeTest, ARecordDecodedAgainHoldsWhatAFreshOneDoes) {
    const std::vector<std::string> codes = {
        "1AAA0000" "00000017" "00000000" "00000001" "00000017" "00000019" "04AC05AC",
        "1A9900050403AC",  // iload_0 ifeq; iconst_1 iconst_0 ireturn
        "A70002AC",        // refused: goto into its own operand
        "00AC",
        "1AAA0000" "00000017" "00000000" "00000001" "00000017" "00000019" "04AC05AC",
    };
    DecodedCode reused;
    for (const std::string& hex : codes) {
        SCOPED_TRACE(hex);
        Result<DecodedCode> fresh = DecodeCode(hex);
        std::string raw;
        ASSERT_TRUE(HexToBytes(hex, raw));
        reused.bytes.assign(raw.begin(), raw.end());
        const Status again = frames::Decode(reused);
        ASSERT_EQ(again.ok(), fresh.ok());
        if (!fresh.ok()) {
            EXPECT_EQ(again.text, fresh.status().text);
            continue;
        }
        ASSERT_EQ(reused.insns.size(), fresh->insns.size());
        for (std::size_t i = 0; i < fresh->insns.size(); ++i) {
            const Instruction& a = reused.insns[i];
            const Instruction& b = fresh->insns[i];
            EXPECT_EQ(std::tie(a.offset, a.length, a.opcode, a.wide, a.targets),
                      std::tie(b.offset, b.length, b.opcode, b.wide, b.targets))
                << "instruction " << i;
        }
        EXPECT_EQ(reused.indexAt, fresh->indexAt);
    }
}

TEST(AnalyzeTest, MaxStackAndMaxLocalsCoverEveryPath) {
    struct Case {
        std::string name, descriptor;
        bool isStatic;
        std::string code;
        std::vector<Handler> handlers;
        uint32_t maxStack, maxLocals;
    };
    const std::vector<Case> cases = {
        // lload_0 lload_0 ladd lstore_2 return: longs take two slots.
        {"longs", "(J)V", true, "1E1E6141B1", {}, 4, 4},
        // this, a long and an int need four locals though the code uses none.
        {"arguments", "(JI)V", false, "B1", {}, 0, 4},
        // dconst_0 dconst_0 dadd pop2 return
        {"doubles", "()V", true, "0E0E6358B1", {}, 4, 0},
        // nop return; handler: dup pop athrow — the handler's path is the deepest.
        {"handler", "()V", true, "00B15957BF", {{0, 1, 2, ""}}, 2, 0},
        // iconst_0 ifeq +8; iconst_1 iconst_2 iconst_3 pop2 pop; iconst_4 istore 5; return
        {"branch", "(I)V", true, "039900080405065857073605B1", {}, 3, 6},
    };
    TClassFile cf;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MethodFacts m{"T", "m", c.descriptor, c.isStatic};
        Hierarchy h;
        Result<Analysis> a = Analyze(cf, m, Decode(c.code), c.handlers, {}, h, true);
        ASSERT_TRUE(a.ok()) << a.status().text;
        EXPECT_EQ(a->maxStack, c.maxStack);
        EXPECT_EQ(a->maxLocals, c.maxLocals);
    }
}

TEST(AnalyzeTest, StacksThatCannotBeTypedSayWhere) {
    struct Case {
        std::string name, code, text;
        uint32_t offset;
    };
    const std::vector<Case> cases = {
        {"underflow", "0357AC", "the stack underflows", 2},
        {"join", "1A990004040560AC", "the stack holds 0 slot(s) on one path and 1 on another", 5},
        {"wrong kind", "0962AC", "expected float on the stack, found long", 1},
        {"falls off the end", "1A57", "falls off the end", 1},
    };
    TClassFile cf;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MethodFacts m{"T", "m", "(I)I", true};
        Hierarchy h;
        Result<Analysis> a = Analyze(cf, m, Decode(c.code), {}, {}, h, true);
        ASSERT_FALSE(a.ok());
        EXPECT_EQ(a.status().code, Status::BadStack);
        EXPECT_EQ(a.status().offset, c.offset) << a.status().text;
        EXPECT_NE(a.status().text.find("m(I)I, offset " + std::to_string(c.offset)), std::string::npos)
            << a.status().text;
        EXPECT_NE(a.status().text.find(c.text), std::string::npos) << a.status().text;
    }
}

// 0 iload_2; 1 ifeq 8; 4 aload_0; 5 goto 9; 8 aload_1; 9 areturn: the
// first two arguments join on the stack at 9.
TEST(AnalyzeTest, ClassTypesJoinByTheJdkOrTheCompilersFrame) {
    const DecodedCode c = Decode("1C9900072AA700042BB0");
    TClassFile cf;
    auto joined = [&](const std::string& a, const std::string& b, bool jdk,
                      const std::map<uint32_t, Frame>& hints) -> Result<Analysis> {
        MethodFacts m{"T", "m", "(L" + a + ";L" + b + ";Z)Ljava/lang/Object;", true};
        Hierarchy h;
        h.UseJdk(jdk);
        return Analyze(cf, m, c, {}, hints, h, true);
    };
    Result<Analysis> numbers = joined("java/lang/Integer", "java/lang/Long", true, {});
    ASSERT_TRUE(numbers.ok()) << numbers.status().text;
    EXPECT_EQ(numbers->in[static_cast<std::size_t>(c.At(9))]->stack,
              std::vector<VType>{VType::Obj("java/lang/Number")});

    Result<Analysis> unknown = joined("A", "B", false, {});
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.status().code, Status::MissingClass);
    EXPECT_NE(unknown.status().text.find("offset 9: merging A and B on the stack needs class A"),
              std::string::npos)
        << unknown.status().text;

    const std::map<uint32_t, Frame> hint{{9, Frame{{}, {VType::Obj("Base")}}}};
    Result<Analysis> hinted = joined("A", "B", false, hint);
    ASSERT_TRUE(hinted.ok()) << hinted.status().text;
    EXPECT_EQ(hinted->in[static_cast<std::size_t>(c.At(9))]->stack, std::vector<VType>{VType::Obj("Base")});
}

// A handler's frame takes the locals before every instruction its try block
// covers, each change of them joined in, on every analysis a thread makes
// (its room kept from the one before).
TEST(AnalyzeTest, HandlerJoinsTheLocalsOfEveryInstructionItCovers) {
    // static m(String, Integer): o = null; try { o = s; o = i; return o; }
    // catch (Throwable) { return o; }
    const DecodedCode c = Decode("014D" "2A4D" "2B4D" "2CB0" "4E2CB0");
    const std::vector<Handler> handlers{{2, 8, 8, ""}};
    TClassFile cf;
    Hierarchy h;
    const MethodFacts m{"T", "m", "(Ljava/lang/String;Ljava/lang/Integer;)Ljava/lang/Object;", true};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Result<Analysis> a = Analyze(cf, m, c, handlers, {}, h, true);
        ASSERT_TRUE(a.ok()) << a.status().text;
        const std::optional<Frame>& caught = a->in[static_cast<std::size_t>(c.At(8))];
        ASSERT_TRUE(caught.has_value());
        EXPECT_EQ(caught->stack, std::vector<VType>{VType::Obj("java/lang/Throwable")});
        ASSERT_EQ(caught->locals.size(), 3u);
        // null, then String, then Integer: their join.
        EXPECT_EQ(caught->locals[2], VType::Obj("java/lang/Object"));
        RecycleFrames(std::move(*a));
    }
}

// The same join with A and B from a folder or a jar of the user's.
TEST(AnalyzeTest, ClassTypesJoinByTheUsersClassPath) {
    const std::string dir = test::CompileJava(
        "frames-classpath", {{"Base.java", "abstract class Base {}\nclass A extends Base {}\nclass B extends Base {}\n"}});
    ASSERT_FALSE(dir.empty());
    const std::string jar = dir + "/../frames-classpath.jar";
    const std::string javac = TELMORA_JAVAC;  // ".../bin/javac" -> ".../bin/jar"
    std::string command = "'";
    command.append(javac, 0, javac.size() - 5).append("jar' cf '").append(jar);
    command.append("' -C '").append(dir).append("' .");
    ASSERT_EQ(test::RunCommand(command), 0) << command;
    const DecodedCode c = Decode("1C9900072AA700042BB0");
    TClassFile cf;
    for (const std::string& entry : {dir, jar}) {
        SCOPED_TRACE(entry);
        Hierarchy h;
        ASSERT_TRUE(h.UseClassPath({dir + "/no-such-folder-here", entry}).code == Status::NotFound);
        ASSERT_TRUE(h.UseClassPath({entry}).ok());
        Result<Analysis> a = Analyze(cf, MethodFacts{"T", "m", "(LA;LB;Z)Ljava/lang/Object;", true}, c, {},
                                     {}, h, true);
        ASSERT_TRUE(a.ok()) << a.status().text;
        EXPECT_EQ(a->in[static_cast<std::size_t>(c.At(9))]->stack, std::vector<VType>{VType::Obj("Base")});
    }
}

TEST(StackMapTest, CompressedFramesReadBackAsComputed) {
    // 0 iconst_0; 1 istore_1; 2 iload_0 (append int); 3 ifeq 12; 6 iinc 1 1;
    // 9 goto 2; 12 iload_0 (same); 13 ifeq 20; 16 iconst_1; 17 goto 21;
    // 20 iconst_2 (same); 21 ireturn (same_locals_1_stack_item int).
    const DecodedCode c = Decode("033C1A990009840101A7FFF91A99000704A7000405AC");
    TClassFile cf;
    MethodFacts m{"T", "m", "(I)I", true};
    Hierarchy h;
    Result<Analysis> a = Analyze(cf, m, c, {}, {}, h, true);
    ASSERT_TRUE(a.ok()) << a.status().text;
    PoolAdditions pool(cf);
    std::size_t count = 0;
    const std::string body = EncodeStackMap(*a, c, pool, count);
    EXPECT_EQ(count, 4u);
    // append(int) at 2, same at 12 (delta 9), same at 20 (delta 7),
    // same_locals_1_stack_item(int) at 21 (delta 0).
    EXPECT_EQ(body, "0004FC000201" "09" "07" "4001");
    Result<std::map<uint32_t, Frame>> frames = DecodeStackMap(body, a->initial, cf);
    ASSERT_TRUE(frames.ok()) << frames.status().text;
    ASSERT_EQ(frames->size(), 4u);
    for (const auto& [at, f] : *frames) {
        const int i = c.At(at);
        ASSERT_GE(i, 0);
        ASSERT_TRUE(a->in[static_cast<std::size_t>(i)].has_value());
        EXPECT_EQ(f, *a->in[static_cast<std::size_t>(i)]) << "offset " << at;
    }
}

// Calls visit(file, cf, m, code, handlers) for every method of java.base
// that has code, with what the inference takes; stops at a fatal failure.
template <typename Visit>
void ForEachJavaBaseMethod(Visit visit) {
    for (const std::string& file : test::ClassFilesUnder(test::JavaBaseDir())) {
        TClassFile cf;
        ASSERT_TRUE(LoadClassFile(file, nullptr, cf).ok()) << file;
        ResolveConstPool(cf);
        for (std::size_t i = 0; i < cf.methods.size(); ++i) {
            const int at = FindCodeAttribute(cf.methods[i]);
            if (at < 0) {
                continue;
            }
            const MethodFacts m = FactsOf(cf, i);
            const TCodeAttribute& attr = cf.methods[i].attributes[static_cast<std::size_t>(at)];
            Result<DecodedCode> code = DecodeCode(attr.code);
            ASSERT_TRUE(code.ok()) << file << " " << m.Label();
            std::vector<Handler> handlers;
            for (const TExceptionTableEntry& e : attr.exception_table) {
                const int type = HexToInt(e.catch_type);
                handlers.push_back({HexToUInt(e.start_pc), HexToUInt(e.end_pc), HexToUInt(e.handler_pc),
                                    type == 0 ? std::string() : std::string(PoolClassName(cf, type))});
            }
            visit(file, cf, m, *code, handlers);
            if (::testing::Test::HasFatalFailure()) {
                return;
            }
        }
    }
}

// Over real code: an analysis that keeps only the frames a StackMapTable
// needs (and those asked for) agrees with one that keeps every frame: the
// same instructions reached, the same sizes, the same frames where it keeps
// them, none elsewhere, and the same StackMapTable written.
TEST(AnalysisTest, FramesKeptWhereNeededAgreeWithEveryFrame) {
    std::size_t methods = 0, asked = 0;
    ForEachJavaBaseMethod([&](const std::string& file, const TClassFile& cf, const MethodFacts& m,
                              const DecodedCode& code, const std::vector<Handler>& handlers) {
        // Every fifth instruction asked for besides, most of them where
        // no frame is needed.
        std::vector<bool> wanted(code.insns.size(), false);
        FramesKept kept = FramesKept::Needed();
        for (std::size_t k = 3; k < code.insns.size(); k += 5) {
            kept.alsoAt.push_back(code.insns[k].offset);
            wanted[k] = true;
        }
        Hierarchy h = HierarchyOf(cf);
        Result<Analysis> every = Analyze(cf, m, code, handlers, {}, h, true);
        Result<Analysis> needed = Analyze(cf, m, code, handlers, {}, h, true, nullptr, kept);
        ASSERT_TRUE(every.ok()) << file << ": " << every.status().text;
        ASSERT_TRUE(needed.ok()) << file << ": " << needed.status().text;
        const std::string where = file + " " + m.Label();
        ASSERT_EQ(needed->reached, every->reached) << where;
        ASSERT_EQ(needed->needsFrame, every->needsFrame) << where;
        EXPECT_EQ(needed->maxStack, every->maxStack) << where;
        EXPECT_EQ(needed->maxLocals, every->maxLocals) << where;
        for (std::size_t k = 0; k < code.insns.size(); ++k) {
            ASSERT_EQ(every->in[k].has_value(), every->reached[k]) << where << " #" << k;
            if (every->needsFrame[k] || k == 0 || wanted[k]) {
                ASSERT_EQ(needed->in[k], every->in[k]) << where << " #" << k;
                asked += wanted[k] && !every->needsFrame[k] && every->reached[k];
            } else {
                ASSERT_FALSE(needed->in[k].has_value()) << where << " #" << k;
            }
        }
        PoolAdditions pool(cf), pool2(cf);
        std::size_t count = 0, count2 = 0;
        EXPECT_EQ(EncodeStackMap(*needed, code, pool, count),
                  EncodeStackMap(*every, code, pool2, count2))
            << where;
        EXPECT_EQ(count, count2) << where;
        ++methods;
    });
    EXPECT_GT(methods, 50000u);
    EXPECT_GT(asked, 100000u);  // frames kept where none is needed, compared
}

// Over real code: every StackMapTable written for java.base's methods reads
// back as the frames it was written from, whatever forms it chose.
TEST(StackMapTest, FramesOfJavaBaseReadBackAsWritten) {
    std::size_t methods = 0, frames = 0;
    ForEachJavaBaseMethod([&](const std::string& file, const TClassFile& cf, const MethodFacts& m,
                              const DecodedCode& code, const std::vector<Handler>& handlers) {
        Hierarchy h = HierarchyOf(cf);
        Result<Analysis> a = Analyze(cf, m, code, handlers, {}, h, true);
        ASSERT_TRUE(a.ok()) << file << ": " << a.status().text;
        PoolAdditions pool(cf);
        std::size_t count = 0;
        const std::string body = EncodeStackMap(*a, code, pool, count);
        TClassFile extended;
        const TClassFile* reader = &cf;
        if (!pool.Added().empty()) {
            extended = cf;
            extended.constant_pool.insert(extended.constant_pool.end(), pool.Added().begin(),
                                          pool.Added().end());
            reader = &extended;
        }
        Result<std::map<uint32_t, Frame>> back = DecodeStackMap(body, a->initial, *reader);
        ASSERT_TRUE(back.ok()) << file << " " << m.Label() << ": " << back.status().text;
        ASSERT_EQ(back->size(), count) << file << " " << m.Label();
        for (const auto& [offset, f] : *back) {
            const int k = code.At(offset);
            ASSERT_GE(k, 0) << file << " " << m.Label();
            Frame expected = *a->in[static_cast<std::size_t>(k)];
            // Trailing tops are not written; a lone second half reads as top.
            expected.locals = ToSlots(ToEntries(expected.locals, true));
            expected.stack = ToSlots(ToEntries(expected.stack, false));
            ASSERT_EQ(f, expected) << file << " " << m.Label() << " offset " << offset;
        }
        ++methods;
        frames += count;
    });
    EXPECT_GT(methods, 50000u);
    EXPECT_GT(frames, 50000u);
}

// The JVM as judge over real code: every method of java.util's classes gets
// four nops in front (four, so that switch padding stays as it was and the
// listings' branch offsets stay right), and the patched module loads every
// class with all verified.
TEST(JvmJudgeTest, JavaUtilWithEveryMethodMovedVerifies) {
    namespace fs = std::filesystem;
    const std::string loader = test::CompileJava(
        "frames-judge",
        {{"LoadAll.java",
          "import java.nio.file.*;\n"
          "public class LoadAll {\n"
          "    public static void main(String[] a) throws Exception {\n"
          "        int ok = 0, bad = 0;\n"
          "        for (String n : Files.readAllLines(Paths.get(a[0]))) {\n"
          "            try { Class.forName(n, true, null); ok++; }\n"
          "            catch (LinkageError e) { bad++; System.out.println(n + \": \" + e); }\n"
          "            catch (Throwable t) { ok++; }\n"
          "        }\n"
          "        System.out.println(ok + \" loaded, \" + bad + \" refused\");\n"
          "    }\n"
          "}\n"}});
    ASSERT_FALSE(loader.empty());
    const std::string patch = test::TempDir("frames-judge-patch");
    fs::create_directories(patch + "/java/util");
    std::string names;
    std::size_t classes = 0, methods = 0;
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(test::JavaBaseDir() + "/java/util")) {
        if (e.path().extension() == ".class") {
            files.push_back(e.path().string());
        }
    }
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
        ClassSession session;
        ASSERT_TRUE(session.LoadOpcodeTable(test::OpcodeTablePath()).ok());
        ASSERT_TRUE(session.Load(file).ok()) << file;
        for (std::size_t i = 0; i < session.MethodCount(); ++i) {
            Result<MethodView> view = session.ViewMethod(i);
            ASSERT_TRUE(view.ok());
            if (!view->hasCode) {
                continue;
            }
            std::vector<std::string> lines = view->listing;
            lines.insert(lines.begin(), 4, "nop");
            const Status applied = session.Apply(i, &lines, std::nullopt);
            ASSERT_TRUE(applied.ok()) << file << " " << view->name << ": " << applied.text;
            ++methods;
        }
        const std::string name = fs::path(file).stem().string();
        ASSERT_TRUE(session.Save(patch + "/java/util/" + name + ".class").ok());
        names += "java.util." + name + "\n";
        ++classes;
    }
    test::WriteFile(patch + "/../frames-judge-names.txt", names);
    const std::string javac = TELMORA_JAVAC;
    std::string command = "'";
    command.append(javac, 0, javac.size() - 1).append("' -Xverify:all --patch-module java.base='");
    command.append(patch).append("' -cp '").append(loader).append("' LoadAll '").append(patch);
    command.append("/../frames-judge-names.txt' 2>&1");
    std::string out;
    ASSERT_EQ(test::RunCommand(command, &out), 0) << out;
    EXPECT_EQ(out, std::to_string(classes) + " loaded, 0 refused\n");
    EXPECT_GT(classes, 400u);
    EXPECT_GT(methods, 4000u);
}

}  // namespace
}  // namespace telmora::frames
