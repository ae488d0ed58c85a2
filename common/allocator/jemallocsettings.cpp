// The allocator's defaults for these programs; MALLOC_CONF in the
// environment still overrides each of them.
//
// One arena per CPU the process may run on: each arena keeps its own free
// pages. Freed pages go back to the kernel within seconds, from the
// allocator's own background threads rather than from the thread that freed
// them; lazily freed pages would still count as resident until the kernel
// runs short, so none are kept that way.
//
// The server has two threads per phone, thousands of them, most idle: a
// per-thread cache would keep its blocks for as long as its phone stays, and
// even caches as small as the C library's cost more than the phones' own
// memory (120 KiB a phone with them, 74 KiB without, equally fast).
extern "C" {
__attribute__((visibility("default"))) const char *malloc_conf =
    "background_thread:true,narenas_ratio:1,dirty_decay_ms:5000,muzzy_decay_ms:0"
#ifdef LUMEPORT_HEAP_MANY_THREADS
    ",tcache:false"
#endif
    ;
}
