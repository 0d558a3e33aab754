#include "classio/MethodRemoval.h"

namespace telmora {

bool RemoveMethod(TClassFile& cf, int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= cf.methods.size()) {
        return false;
    }
    cf.methods.erase(cf.methods.begin() + index);
    // The stored count is decremented, not recomputed from the array.
    PutChars(cf.methods_count, IntToHexText(HexToInt(cf.methods_count) - 1, 4));
    return true;
}

}  // namespace telmora
