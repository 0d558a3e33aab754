// The ASM library's frame computation over a corpus of class files:
// ClassReader -> ClassWriter(COMPUTE_FRAMES), so that every method's
// StackMapTable (and its max stack and locals) is computed from nothing and
// the class written anew. The reader decodes the stored frames as well
// (parsing options 0), which the writer then drops. Where two classes merge,
// ClassWriter.getCommonSuperClass resolves them as ASM does unless told
// otherwise: loading them in this JVM (java.base's own, here) without
// initializing them. All files are read into memory first; the JIT is warmed
// up before five timed passes, and the best is reported.
//
// Usage: java -cp asm.jar:. AsmFrames FOLDER [MIN_WARMUP_PASSES]
// Prints "asm: BEST_MS ms best of 5 for N classes, M methods, F failed".

import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

import org.objectweb.asm.ClassReader;
import org.objectweb.asm.ClassVisitor;
import org.objectweb.asm.ClassWriter;
import org.objectweb.asm.MethodVisitor;
import org.objectweb.asm.Opcodes;

public final class AsmFrames {
    private static volatile int sink;

    public static void main(String[] args) throws Exception {
        if (args.length < 1) {
            System.err.println("Usage: AsmFrames FOLDER [MIN_WARMUP_PASSES]");
            System.exit(2);
        }
        int minWarmup = args.length > 1 ? Integer.parseInt(args[1]) : 20;
        List<Path> files = BenchCorpus.classFiles(args[0]);
        List<byte[]> classes = BenchCorpus.read(files);
        // The methods with code, counted once, and the classes ASM cannot
        // write (a merge of classes it cannot load, a method too large).
        int methods = 0;
        List<String> failed = new ArrayList<>();
        for (int i = 0; i < classes.size(); i++) {
            methods += countCode(classes.get(i));
            try {
                frames(classes.get(i));
            } catch (RuntimeException e) {
                failed.add(files.get(i) + ": " + e);
            }
        }
        BenchCorpus.warmUp(minWarmup, () -> pass(classes));
        long best = Long.MAX_VALUE;
        for (int i = 0; i < 5; i++) {
            long start = System.nanoTime();
            pass(classes);
            best = Math.min(best, System.nanoTime() - start);
        }
        System.out.printf("asm: %.1f ms best of 5 for %d classes, %d methods, %d failed%n",
                best / 1e6, classes.size(), methods, failed.size());
        for (int i = 0; i < failed.size() && i < 20; i++) {
            System.out.println("  failed: " + failed.get(i));
        }
    }

    private static void pass(List<byte[]> classes) {
        int bytes = 0;
        for (byte[] b : classes) {
            try {
                bytes += frames(b);
            } catch (RuntimeException e) {
                bytes--;
            }
        }
        sink += bytes;
    }

    private static int frames(byte[] bytes) {
        ClassReader reader = new ClassReader(bytes);
        ClassWriter writer = new ClassWriter(ClassWriter.COMPUTE_FRAMES);
        reader.accept(writer, 0);
        return writer.toByteArray().length;
    }

    private static int countCode(byte[] bytes) {
        int[] count = new int[1];
        new ClassReader(bytes).accept(new ClassVisitor(Opcodes.ASM9) {
            @Override
            public MethodVisitor visitMethod(int access, String name, String descriptor, String signature,
                                             String[] exceptions) {
                if ((access & (Opcodes.ACC_ABSTRACT | Opcodes.ACC_NATIVE)) == 0) {
                    count[0]++;
                }
                return null;
            }
        }, ClassReader.SKIP_CODE);
        return count[0];
    }
}
