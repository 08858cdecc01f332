/* Coverage builds only (QUELHA_COVERAGE): the library's forked children end with _exit, which
 * skips gcov's dump at exit, so their counts would be lost. Every link of the coverage build wraps
 * _exit (-Wl,--wrap=_exit) to write the counters first. */
#include <unistd.h>

void __gcov_dump(void);
void __real__exit(int status) __attribute__((noreturn));

void __wrap__exit(int status) __attribute__((noreturn));
void __wrap__exit(int status) {
    __gcov_dump();
    __real__exit(status);
}
