/*
 * Asks the allocator chosen at compile time for its own count; with neither one known the result
 * is 0.
 */
#include "heapinuse.h"

// The address sanitizer's allocator stands in for the C library's heap.
#if defined(__SANITIZE_ADDRESS__)
#define HEAP_IS_SANITIZERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HEAP_IS_SANITIZERS 1
#endif
#endif

#ifdef HEAP_IS_SANITIZERS
#include <sanitizer/allocator_interface.h>
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

qint64 heapBytesInUse()
{
#ifdef HEAP_IS_SANITIZERS
    return qint64(__sanitizer_get_current_allocated_bytes());
#elif defined(__GLIBC__)
    const struct mallinfo2 info = mallinfo2();
    // uordblks leaves out large blocks that are mapped separately; hblkhd adds them.
    return qint64(info.uordblks + info.hblkhd);
#else
    return 0;
#endif
}
