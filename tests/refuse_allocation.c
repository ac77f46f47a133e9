/* Preloaded into a process with LD_PRELOAD, makes malloc and realloc refuse every request of exactly
   REFUSE_ALLOCATION_OF bytes, as if memory had run out there, and leaves every other request to glibc: a test can
   then run the real binary out of memory at one allocation it chooses by its size. With REFUSE_ALLOCATION_FROM=N,
   the requests of that size before the Nth still go through, so that of the allocations of one size, each library
   that makes one can be met in turn. */
#include <errno.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdlib.h>

void* __libc_malloc(size_t size);
void* __libc_realloc(void* block, size_t size);

static size_t refused_size; /* 0 until the constructor has read it: nothing is refused before */
static unsigned long refused_from = 1;
static atomic_ulong requests_of_the_size;

__attribute__((constructor)) static void read_refused_size(void) {
    const char* from = getenv("REFUSE_ALLOCATION_FROM");
    refused_from = from ? strtoul(from, NULL, 10) : 1;
    const char* text = getenv("REFUSE_ALLOCATION_OF");
    refused_size = text ? strtoull(text, NULL, 10) : 0;
}

static int refused(size_t size) {
    if (refused_size == 0 || size != refused_size || atomic_fetch_add(&requests_of_the_size, 1) + 1 < refused_from) {
        return 0;
    }
    errno = ENOMEM;
    return 1;
}

void* malloc(size_t size) { return refused(size) ? NULL : __libc_malloc(size); }

void* realloc(void* block, size_t size) { return refused(size) ? NULL : __libc_realloc(block, size); }
