// The sanitizer run-time options every test program starts with, compiled into each of them (the
// environment's LSAN_OPTIONS still adds to and overrides them).
//
// intercept_tls_get_addr=0: the leak checker of g++ 12's run-time (libasan.so.8) records each dynamic
// thread-local block a thread first reaches through __tls_get_addr (the blocks of libraries loaded
// with dlopen: libLLVM under Mesa's software renderer, libudev under SDL) to scan it as a root when
// the process ends. It guesses each block's extent: a block starting 16 bytes into a page is taken
// for one with a header of an old C library in the 16 bytes before it, and those bytes are read as
// its start and size. Our C library allocates the blocks with plain malloc, so those bytes are the
// allocator's own chunk header, and the "block" is a range of terabytes that the scan at exit dies in
// ("Tracer caught signal 11", after every test passed). Where the allocator puts the block depends on
// everything allocated before it: one shuffled order in dozens met it. Every other guess that
// run-time makes on this C library records the block as empty, so the recording never adds a range
// to the scan: turning it off loses nothing, and the blocks stay reachable for the leak checker
// through the loader's own allocations, which it treats as live.
extern "C" const char* __lsan_default_options();
extern "C" const char* __lsan_default_options() { return "intercept_tls_get_addr=0"; }
