// What the ASM harnesses share: the class files under a folder, read into
// memory, and a warm-up that lets the JIT settle before the timed passes.

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.stream.Collectors;
import java.util.stream.Stream;

final class BenchCorpus {
    interface Pass {
        void run() throws Exception;
    }

    private BenchCorpus() {}

    // Every .class file under folder, sorted.
    static List<Path> classFiles(String folder) throws IOException {
        try (Stream<Path> s = Files.walk(Path.of(folder))) {
            return s.filter(p -> p.toString().endsWith(".class") && Files.isRegularFile(p))
                    .sorted().collect(Collectors.toList());
        }
    }

    static List<byte[]> read(List<Path> files) throws IOException {
        List<byte[]> classes = new ArrayList<>(files.size());
        for (Path p : files) {
            classes.add(Files.readAllBytes(p));
        }
        return classes;
    }

    // At least minWarmup passes, and on until ten passes in a row bring no
    // new best (the JIT has settled), at most 500.
    static void warmUp(int minWarmup, Pass pass) throws Exception {
        long settled = Long.MAX_VALUE;
        int sinceBest = 0;
        for (int i = 0; i < 500 && (i < minWarmup || sinceBest < 10); i++) {
            long start = System.nanoTime();
            pass.run();
            long t = System.nanoTime() - start;
            if (t < settled) {
                settled = t;
                sinceBest = 0;
            } else {
                sinceBest++;
            }
        }
    }
}
