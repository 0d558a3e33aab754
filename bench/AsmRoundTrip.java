// The ASM library's load-and-write round trip over a corpus of class files:
// ClassReader -> ClassWriter(reader, 0), which copies every unchanged part of
// the constant pool and methods. All files are read into memory first; the
// JIT is warmed up before five timed passes, and the best is reported.
//
// Usage: java -cp asm.jar:. AsmRoundTrip FOLDER [MIN_WARMUP_PASSES]
// Prints "asm: BEST_MS ms best of 5 for N classes, I identical".

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.stream.Collectors;
import java.util.stream.Stream;

import org.objectweb.asm.ClassReader;
import org.objectweb.asm.ClassWriter;

public final class AsmRoundTrip {
    private static volatile int sink;

    public static void main(String[] args) throws IOException {
        if (args.length < 1) {
            System.err.println("Usage: AsmRoundTrip FOLDER [MIN_WARMUP_PASSES]");
            System.exit(2);
        }
        int minWarmup = args.length > 1 ? Integer.parseInt(args[1]) : 20;
        List<Path> files;
        try (Stream<Path> s = Files.walk(Path.of(args[0]))) {
            files = s.filter(p -> p.toString().endsWith(".class") && Files.isRegularFile(p))
                     .sorted().collect(Collectors.toList());
        }
        List<byte[]> classes = new ArrayList<>(files.size());
        for (Path p : files) {
            classes.add(Files.readAllBytes(p));
        }

        // Warm-up: at least minWarmup passes, and on until ten passes in a
        // row bring no new best (the JIT has settled), at most 500.
        long settled = Long.MAX_VALUE;
        int sinceBest = 0;
        for (int i = 0; i < 500 && (i < minWarmup || sinceBest < 10); i++) {
            long start = System.nanoTime();
            pass(classes);
            long t = System.nanoTime() - start;
            if (t < settled) {
                settled = t;
                sinceBest = 0;
            } else {
                sinceBest++;
            }
        }
        long best = Long.MAX_VALUE;
        int identical = 0;
        for (int i = 0; i < 5; i++) {
            long start = System.nanoTime();
            identical = pass(classes);
            best = Math.min(best, System.nanoTime() - start);
        }
        System.out.printf("asm: %.1f ms best of 5 for %d classes, %d identical%n",
                best / 1e6, classes.size(), identical);
    }

    // One round trip of every class, compared with its bytes; the count of
    // identical results.
    private static int pass(List<byte[]> classes) {
        int identical = 0;
        for (byte[] bytes : classes) {
            ClassReader reader = new ClassReader(bytes);
            ClassWriter writer = new ClassWriter(reader, 0);
            reader.accept(writer, 0);
            byte[] out = writer.toByteArray();
            if (Arrays.equals(out, bytes)) {
                identical++;
            }
        }
        sink += identical;
        return identical;
    }
}
