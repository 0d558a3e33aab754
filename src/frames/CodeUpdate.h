// What follows a change of a method's code: the exception table, the line
// and local-variable tables moved to the new offsets, max_stack and
// max_locals, and the StackMapTable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ClassFile/ClassFile.h"
#include "ClassFile/Status.h"
#include "frames/Frames.h"
#include "frames/Hierarchy.h"

namespace telmora::frames {

struct UpdateReport {
    std::vector<std::string> changes;
    std::vector<std::string> warnings;
};

// The hierarchy a method of cf is typed with: the class itself, then the JDK.
Hierarchy HierarchyOf(const TClassFile& cf);

// The facts of method index that the inference needs.
MethodFacts FactsOf(const TClassFile& cf, std::size_t index);
// The same into f, its strings' room reused.
void FactsInto(const TClassFile& cf, std::size_t index, MethodFacts& f);

// out becomes the method's Code attribute old with newCode (hex text) and
// everything that depends on the code brought up to date; class types merge
// by hierarchy (HierarchyOf(cf), perhaps with a class path). Constants it
// needs and cf lacks go to pool. Fails (and out is not to be used) when the
// new code cannot be decoded or typed. flags: the method's access flags when
// they change with the code (static or not decides the first local).
Status UpdateCode(const TClassFile& cf, std::size_t methodIndex, const TCodeAttribute& old,
                  const std::string& newCode, Hierarchy& hierarchy, TCodeAttribute& out,
                  PoolAdditions& pool, UpdateReport& report,
                  std::optional<uint16_t> flags = std::nullopt);

// Recomputes method index's frames from nothing and compares them with the
// StackMapTable it holds: each recomputed frame must equal the stored one at
// the same offset or be assignable to it type by type.
// types: the class's member references, for a caller that checks method
// after method of one class.
Status CheckFrames(const TClassFile& cf, std::size_t methodIndex, Hierarchy& hierarchy,
                   MemberTypes* types = nullptr);

}  // namespace telmora::frames
