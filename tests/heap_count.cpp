#include "heap_count.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<size_t> heldNow{0};
std::atomic<size_t> heldPeak{0};

// glibc keeps a chunk's size in the 8 bytes before the block, outside its usable size.
constexpr size_t kChunkHeader = 8;

size_t ChunkSize(void* block) { return malloc_usable_size(block) + kChunkHeader; }

}  // namespace

namespace heap_count {

size_t Now() { return heldNow.load(); }
size_t Peak() { return heldPeak.load(); }
void ResetPeak() { heldPeak = heldNow.load(); }

}  // namespace heap_count

void* operator new(size_t size) {
    void* block = std::malloc(std::max<size_t>(size, 1));
    if (block == nullptr) throw std::bad_alloc();
    size_t now = heldNow += ChunkSize(block);
    size_t peak = heldPeak.load();
    while (now > peak && !heldPeak.compare_exchange_weak(peak, now)) {
    }
    return block;
}

void operator delete(void* block) noexcept {
    if (block == nullptr) return;
    heldNow -= ChunkSize(block);
    std::free(block);
}

void operator delete(void* block, size_t) noexcept { operator delete(block); }
