/* Preloaded into a process with LD_PRELOAD, counts every allocation the process makes, from its first, and refuses
   one, as if memory had run out there: the binary's own, libcurl's and OpenSSL's (which reach malloc through the
   binary's counting hooks), the C++ runtime's, glibc's internal ones and the dynamic loader's once it is relocated,
   which glibc all sends to the malloc that a preload replaces. A sweep that refuses each allocation in turn, one
   run each, meets every allocation's failure (scripts/sweep-memory).
     REFUSE_ALLOCATION_NUMBER=N   refuse the Nth allocation (1 is the first); 0 or unset refuses none, and only counts
     REFUSE_ALLOCATION_RECORD=P   keep the count, and what was refused, in file P, written as the run goes, so that
                                  a run that ends by a signal, or by _Exit, leaves it all the same: a count of 8
                                  bytes (little-endian), a second one that is 1 once the allocation was refused, the
                                  counts as libcurl's start-up (curl_global_init_mem) began and as it ended, then
                                  text naming the refused allocation, its size, its thread and its callers, and,
                                  where a SIGSEGV or SIGBUS follows the refusal, the frames it was raised in
   An allocation is a call of malloc, calloc, realloc (to a size other than 0), memalign, posix_memalign,
   aligned_alloc, valloc or pvalloc; what it asks for goes to glibc's own. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <unwind.h>

void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);

enum { kRecordSize = 64 << 10, kFrames = 16 };

struct record {
    _Atomic uint64_t allocations;
    uint64_t refused;
    uint64_t startup_began, startup_ended; /* the count as libcurl's start-up began, and as it ended */
    char text[kRecordSize - 32];
};

static struct record unrecorded; /* where the count goes without a file */
static struct record* record;
static uint64_t refused_number;

/* On the first allocation, made before any constructor runs, and so before any other thread: nothing here
   allocates. */
static void start(void) {
    const char* number = getenv("REFUSE_ALLOCATION_NUMBER");
    refused_number = number ? strtoull(number, NULL, 10) : 0;
    const char* path = getenv("REFUSE_ALLOCATION_RECORD");
    int fd = path ? open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600) : -1;
    void* shared = MAP_FAILED;
    if (fd >= 0 && ftruncate(fd, kRecordSize) == 0) {
        shared = mmap(NULL, kRecordSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    if (fd >= 0) close(fd);
    record = shared == MAP_FAILED ? &unrecorded : shared;
}

/* The text written so far, and where the next goes; no stdio, which may allocate. */
static size_t written;

static void put(const char* text) {
    size_t length = strlen(text);
    if (written + length >= sizeof record->text) length = sizeof record->text - 1 - written;
    memcpy(record->text + written, text, length);
    written += length;
}

static void put_number(uintptr_t value, int base) {
    char digits[24];
    size_t at = sizeof digits;
    digits[--at] = '\0';
    do digits[--at] = "0123456789abcdef"[value % base];
    while ((value /= base) != 0);
    if (base == 16) put("0x");
    put(digits + at);
}

/* One caller's frame: its object and offset in it, and the nearest symbol dladdr knows of. */
static void put_frame(uintptr_t address) {
    Dl_info info;
    put("  ");
    if (dladdr((void*)address, &info) == 0 || info.dli_fname == NULL) {
        put_number(address, 16);
    } else {
        put(info.dli_fname);
        put("+");
        put_number(address - (uintptr_t)info.dli_fbase, 16);
        if (info.dli_sname != NULL) {
            put(" (");
            put(info.dli_sname);
            put("+");
            put_number(address - (uintptr_t)info.dli_saddr, 16);
            put(")");
        }
    }
    put("\n");
}

struct frames {
    uintptr_t addresses[kFrames];
    int count;
};

static _Unwind_Reason_Code take_frame(struct _Unwind_Context* context, void* data) {
    struct frames* frames = data;
    if (frames->count == kFrames) return _URC_END_OF_STACK;
    frames->addresses[frames->count++] = _Unwind_GetIP(context);
    return _URC_NO_REASON;
}

/* The frames of the caller, from the first outside this library, written down. Unwinding with libgcc's unwinder,
   linked in, rather than glibc's backtrace, which would load it then, allocating. */
static void put_callers(void) {
    struct frames frames = {.count = 0};
    _Unwind_Backtrace(take_frame, &frames);
    Dl_info self, frame;
    dladdr((void*)put_callers, &self);
    for (int i = 0; i < frames.count; ++i) {
        if (dladdr((void*)frames.addresses[i], &frame) == 0 || frame.dli_fbase != self.dli_fbase) {
            put_frame(frames.addresses[i]);
        }
    }
}

/* A fault after the refusal: where it was raised, the unwinder going on through the signal's frame. On return the
   fault happens again, and its default action, restored, ends the process as it would have. */
static void note_fault(int number, siginfo_t* info, void* context) {
    (void)info;
    (void)context;
    put(number == SIGSEGV ? "SIGSEGV" : "SIGBUS");
    put(", raised in\n");
    put_callers();
}

/* Whether this allocation is the one refused; if so, it is written down with its callers. */
static int refuse(const char* function, size_t size) {
    if (record == NULL) start();
    uint64_t number = atomic_fetch_add(&record->allocations, 1) + 1;
    if (number != refused_number) return 0;
    put("refused allocation ");
    put_number(number, 10);
    put(": ");
    put(function);
    put(" of ");
    put_number(size, 10);
    put(" bytes, on ");
    put(gettid() == getpid() ? "the main thread" : "another thread");
    put(", called from\n");
    put_callers();
    struct sigaction fault = {.sa_sigaction = note_fault, .sa_flags = SA_SIGINFO | SA_RESETHAND};
    sigaction(SIGSEGV, &fault, NULL);
    sigaction(SIGBUS, &fault, NULL);
    record->refused = 1;
    errno = ENOMEM;
    return 1;
}

void* malloc(size_t size) { return refuse("malloc", size) ? NULL : __libc_malloc(size); }

void* calloc(size_t count, size_t size) { return refuse("calloc", count * size) ? NULL : __libc_calloc(count, size); }

void* realloc(void* block, size_t size) {
    return size != 0 && refuse("realloc", size) ? NULL : __libc_realloc(block, size);
}

void* memalign(size_t alignment, size_t size) {
    return refuse("memalign", size) ? NULL : __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    return refuse("aligned_alloc", size) ? NULL : __libc_memalign(alignment, size);
}

int posix_memalign(void** block, size_t alignment, size_t size) {
    if (alignment == 0 || alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    if (refuse("posix_memalign", size)) return ENOMEM;
    void* got = __libc_memalign(alignment, size);
    if (got == NULL) return ENOMEM;
    *block = got;
    return 0;
}

void* valloc(size_t size) { return refuse("valloc", size) ? NULL : __libc_valloc(size); }

void* pvalloc(size_t size) { return refuse("pvalloc", size) ? NULL : __libc_pvalloc(size); }

/* libcurl's start-up, which starts OpenSSL's: the allocations it makes are the ones between the two counts. */
typedef int (*global_init_mem)(long, void*, void*, void*, void*, void*);

int curl_global_init_mem(long flags, void* allocate, void* release, void* reallocate, void* duplicate,
                         void* allocate_zeroed) {
    /* dlsym may allocate, and the allocation it makes may be the one refused: once only, so a second look finds
       it. */
    global_init_mem real = NULL;
    for (int looks = 0; real == NULL && looks < 2; ++looks) {
        real = (global_init_mem)dlsym(RTLD_NEXT, "curl_global_init_mem");
    }
    if (record == NULL) start();
    record->startup_began = atomic_load(&record->allocations);
    int started = real(flags, allocate, release, reallocate, duplicate, allocate_zeroed);
    record->startup_ended = atomic_load(&record->allocations);
    return started;
}
