/* A library with 24 bytes of thread-local storage of its own (as much as the software renderer's
   compiler library has), reached through __tls_get_addr once loaded with dlopen: the leak checker's
   test of its start-up options places this block. */
static __thread void* slots[3];

void* ThreadLocalBlock(void) {
    slots[0] = slots;
    return slots;
}
