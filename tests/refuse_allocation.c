/* Preloaded into a process with LD_PRELOAD, makes malloc refuse every request of exactly REFUSE_ALLOCATION_OF
   bytes, as if memory had run out there, and leaves every other request to glibc: a test can then run the real
   binary out of memory at one allocation it chooses by its size. */
#include <errno.h>
#include <stddef.h>
#include <stdlib.h>

void* __libc_malloc(size_t size);

static size_t refused_size; /* 0 until the constructor has read it: nothing is refused before */

__attribute__((constructor)) static void read_refused_size(void) {
    const char* text = getenv("REFUSE_ALLOCATION_OF");
    refused_size = text ? strtoull(text, NULL, 10) : 0;
}

void* malloc(size_t size) {
    if (refused_size != 0 && size == refused_size) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_malloc(size);
}
