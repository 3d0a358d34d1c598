/*
 * Asks glibc to return free heap memory, and compiles to an empty function elsewhere.
 */
#include "platform/core/free_memory.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace plat {

void releaseFreedMemory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

}  // namespace plat
