// The allocator's defaults for these programs; MALLOC_CONF in the
// environment still overrides each of them.
//
// A server with two threads per phone has thousands of threads. One arena per
// CPU the process may run on: each arena keeps its own free pages. Per-thread
// caches stay as small as the C library's: an idle phone thread's cache holds
// its blocks for as long as the phone stays, and thousands of them held more
// than the phones' own memory. Freed pages go back to the kernel within
// seconds, from the allocator's own background threads rather than from the
// thread that freed them; lazily freed pages would still count as resident
// until the kernel runs short, so none are kept that way.
extern "C" {
__attribute__((visibility("default"))) const char *malloc_conf =
    "background_thread:true,narenas_ratio:1,tcache_max:1024,tcache_nslots_small_min:4,tcache_nslots_small_max:8,tcache_nslots_large:2,"
    "dirty_decay_ms:5000,muzzy_decay_ms:0";
}
