#include "library_allocations.h"

#include <netdb.h>
#include <openssl/crypto.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace github {
namespace {

// The resolver's thread allocates too.
std::atomic<unsigned long> failures{0};

// These hooks call nothing but C's allocator, which throws nothing: there is nothing for a guard to catch.
void* Counted(void* block, bool wanted) noexcept {
    if (block == nullptr && wanted) failures.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void* Allocate(size_t size) noexcept { return Counted(std::malloc(size), size != 0); }
void Free(void* block) noexcept { std::free(block); }
void* Reallocate(void* block, size_t size) noexcept { return Counted(std::realloc(block, size), size != 0); }
char* Duplicate(const char* text) noexcept { return static_cast<char*>(Counted(strdup(text), true)); }
void* AllocateZeroed(size_t count, size_t size) noexcept {
    return Counted(std::calloc(count, size), count != 0 && size != 0);
}

void* OpenSSLAllocate(size_t size, const char*, int) noexcept { return Allocate(size); }
void* OpenSSLReallocate(void* block, size_t size, const char*, int) noexcept { return Reallocate(block, size); }
void OpenSSLFree(void* block, const char*, int) noexcept { Free(block); }

}  // namespace

CURLcode InitLibcurl() {
    static const CURLcode rc = [] {
        // glibc (2.36 at least) sets its name service up at its first use, and reads a failed allocation there
        // as a NULL pointer (SIGSEGV) or a failed assertion (SIGABRT): made first on libcurl's look-up thread,
        // near the address-space limit, that ends the run. Any look-up sets it up for the process; made here,
        // on the caller's thread before libcurl's start-up and any thread's stack, it finds the room it needs
        // (only a malloc refused at this very point, by other means than the address space, still meets it).
        getservbyname("https", "tcp");
        // OpenSSL takes its allocator only before its first allocation, which libcurl's initialisation makes;
        // should it refuse, its failures go uncounted and are reported in its own words.
        CRYPTO_set_mem_functions(OpenSSLAllocate, OpenSSLReallocate, OpenSSLFree);
        CURLcode started =
            curl_global_init_mem(CURL_GLOBAL_DEFAULT, Allocate, Free, Reallocate, Duplicate, AllocateZeroed);
        // OpenSSL 3.0 goes on from a lock it could not allocate, and a later use of the lock is a NULL pointer
        // (SIGSEGV in RAND_status, at the first handshake): a start-up that ran short of memory is not used.
        return started == CURLE_OK && LibraryAllocationFailures() != 0 ? CURLE_OUT_OF_MEMORY : started;
    }();
    return rc;
}

unsigned long LibraryAllocationFailures() { return failures.load(std::memory_order_relaxed); }

}  // namespace github
