// The tag of the allocations that may fail without an exception.
#pragma once

#include <new>

// Use as `new (no_throw) T`: the same forms as with std::nothrow, whose
// object lives in the C++ library next to the throwing operator new and would
// link that and the exception runtime behind it into the player programs
// (see platform/allocation.cpp).
inline constexpr std::nothrow_t no_throw{};
