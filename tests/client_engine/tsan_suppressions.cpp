// Read by ThreadSanitizer when the tests are built with -DPLINX_TSAN=ON; inert otherwise.
// libzmq is not instrumented: its I/O threads take message bytes over through lock-free
// pipes the sanitizer cannot see, so every send and every freed message looks like a race on
// those bytes. Races of our own code with our own code stay reported.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
    return "race:libzmq.so\n";
}
