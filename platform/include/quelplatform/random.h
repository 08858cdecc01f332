// Random source of the platform (stand-in): numbers from the kernel's random source, or, when a
// test has scripted them, from ".platform/random.list" (layout in platform/src/random/README.md).
#pragma once

#include <quelplatform/export.h>

#include <stdint.h>

namespace QUEL {
namespace RANDOM {

class QUELPLATFORM_EXPORT QUELRandomBase {
  public:
    // An unsigned 32-bit random number: the first line of ".platform/random.list" (a decimal
    // number from 0 to 4294967295), which is then removed, while that file holds one; otherwise
    // four bytes of getrandom(2). A list whose first line is no such number is a broken state:
    // the number then comes from getrandom(2) and the list is left as it is.
    static uint32_t urandom();
};

}  // namespace RANDOM
}  // namespace QUEL
