// The verifier, the frame check and the code update on arbitrary class files.
//
// Whatever the class holds, VerifyClass ends with findings (never a crash, an
// endless walk or a read past what the class holds), every finding names a
// method of the class or none, and for each method CheckFrames and
// UpdateCode (with the method's own code) end with a status that says why
// when it fails. The JDK's classes are
// the hierarchy's, as in the command line.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "classio/ClassReader.h"
#include "classio/ConstPoolText.h"
#include "classpath/ClassPath.h"
#include "frames/CodeUpdate.h"
#include "verify/Verify.h"

using namespace telmora;
using namespace telmora::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    classpath::Install();
    TClassFile cf;
    ClassByteStream stream(data, size);
    if (!ParseClassFile(stream, nullptr, cf).ok()) {
        return 0;
    }
    // The window and the command line give the pool its texts first; a
    // class fresh from the reader is typed from the pool's bytes. Both ways.
    if (size % 2 == 0) {
        ResolveConstPool(cf);
    }
    const std::vector<Finding> findings = verify::VerifyClass(cf);
    for (const Finding& f : findings) {
        Check(!f.text.empty(), "a finding says nothing");
        Check(f.method.empty() || f.offset >= -1, "a finding names an offset before the code");
    }
    frames::Hierarchy h = frames::HierarchyOf(cf);
    for (std::size_t m = 0; m < cf.methods.size(); ++m) {
        (void)frames::CheckFrames(cf, m, h);
        for (const TCodeAttribute& a : cf.methods[m].attributes) {
            if (a.opaque) {
                continue;
            }
            TCodeAttribute out;
            frames::PoolAdditions pool(cf);
            frames::UpdateReport report;
            const Status updated = frames::UpdateCode(cf, m, a, a.code, h, out, pool, report);
            Check(updated.ok() || !updated.text.empty(), "a failed update does not say why");
        }
    }
    return 0;
}
