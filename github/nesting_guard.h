// How deep the JSON parser may nest on the stack of the thread that feeds it.
//
// Boost.JSON's parser recurses once per level of nesting, skipped values included, and resumes an answer that
// arrived in pieces by recursing again through every level still open. So the stack, not only the nesting limit,
// bounds how deep an answer may go: below the frame from which the parser is entered, the stack must be sure to
// hold as many levels as are open, at the most a level takes, and then what runs below the deepest (the handler,
// the allocator, an exception being thrown). Each resumption checks that before the parser recurses, and so does
// each level opened. Where the stack is not known to hold them, it is reserved once per thread, down to what the
// nesting limit needs or as far as the stack limit (ulimit -s) and the address space (ulimit -v) allow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace github {

class NestingGuard {
public:
    // `perLevel`: the most stack a level takes, measured on this build; zero where it could not be, and then the
    // nesting limit `maxLevels` alone bounds the parser.
    NestingGuard(size_t perLevel, size_t maxLevels) : perLevel_(perLevel), maxLevels_(maxLevels) {}

    // The parser is entered anew from the caller's frame, with `open` levels to resume: false when the stack is
    // not sure to hold them.
    bool Enter(size_t open);

    // Whether `depth` levels may be open, the one just opened included. Cheap while they fit what is known; called
    // inside the parser's recursion, whose frames it must not make larger.
    bool Admits(size_t depth) { return depth <= levels_ || AdmitsAfterReserving(depth); }

    // How many levels the stack is sure to hold below where the parser was entered.
    size_t Levels() const { return levels_; }

    // The refusal's words: "arrays and objects nested deeper than the stack allows (N levels)".
    std::string TooDeep() const;

private:
    [[gnu::noinline]] bool AdmitsAfterReserving(size_t depth);
    uintptr_t Below(size_t count) const;
    size_t LevelsAbove(uintptr_t bottom) const;

    size_t perLevel_;
    size_t maxLevels_;
    uintptr_t entry_ = 0;       // where the parser was last entered from
    size_t levels_ = SIZE_MAX;  // how many levels are sure to fit below `entry_`
};

}  // namespace github
