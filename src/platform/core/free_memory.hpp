#pragma once
// Giving memory back to the system after a burst of work.
//
// The C library keeps what threads freed in their own arenas and at the top of its heap for
// later use; a daemon that served a flood of requests once would hold that memory for the
// rest of its run. releaseFreedMemory hands every wholly free page of every arena back (where
// the library can; elsewhere it does nothing). It walks all arenas under their locks, so it
// is called once a burst has ended, never per request.

namespace plat {

void releaseFreedMemory();

}  // namespace plat
