/*
 * Sets two glibc malloc thresholds, which also stops glibc from adjusting them itself.
 */
#include "freedmemory.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

void keepFreedMemoryInHeap()
{
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
#endif
}
