#ifndef HEAPSANITIZERS_H
#define HEAPSANITIZERS_H

// HEAP_IS_SANITIZERS is defined where the address sanitizer's allocator
// stands in for the C library's heap: its arenas, figures and trimming.
#if defined(__SANITIZE_ADDRESS__)
#define HEAP_IS_SANITIZERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HEAP_IS_SANITIZERS 1
#endif
#endif

#endif
