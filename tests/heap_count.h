// The heap the whole program holds, block by block as the allocator takes it, and the most it held at once.
// Linking heap_count.cpp replaces the program's global operator new and delete, so only a program of its own
// links it: a benchmark, or a test that measures memory, never the other unit tests.
#pragma once

#include <cstddef>

namespace heap_count {

// What is held now. Each block counts as malloc_usable_size and the 8-byte header in front of it, which is the
// chunk glibc's malloc takes for it; under AddressSanitizer, whose malloc_usable_size is the size asked for, it
// is the request and 8, less than the allocator really takes.
size_t Now();
// The most held at once since the last ResetPeak.
size_t Peak();
// Starts a new peak from what is held now.
void ResetPeak();

}  // namespace heap_count
