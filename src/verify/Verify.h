// The JVM's own checks of a class file, made without a JVM: the format
// (flags, code bounds, constant kinds, branch targets, switch keys, handler
// ranges, the pool's links, names and descriptors by class version, the
// attributes' names) and the types of every method's code, by its StackMapTable
// for version 50 and later and by inference before that.
#pragma once

#include <string>
#include <vector>

#include "ClassFile/ClassFile.h"
#include "ClassFile/Finding.h"
#include "frames/Hierarchy.h"

namespace telmora::verify {

// Every finding of cf, class-level ones first, then method by method. Class
// types are compared through hierarchy (the class, the JDK, a class path);
// a comparison that needs a class none of them has is an Unchecked finding.
std::vector<Finding> VerifyClass(const TClassFile& cf, frames::Hierarchy& hierarchy);

// The same with the class's own hierarchy (the class itself, then the JDK).
std::vector<Finding> VerifyClass(const TClassFile& cf);

// Whether any finding is an error.
bool HasErrors(const std::vector<Finding>& findings);

}  // namespace telmora::verify
