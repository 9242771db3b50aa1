// The global allocation functions of the player programs: malloc and free,
// without the C++ library's exception machinery.
//
// The programs allocate only through the nothrow forms and test the result.
// The library's own nothrow forms call the throwing form inside a try block,
// which links in the unwinder, the exception runtime and the demangler of the
// terminate handler: most of a static program. These replacements keep the
// same contract for the programs; the throwing forms end the program with
// abort(), as an uncaught std::bad_alloc would.
#include <cstdlib>
#include <new>

namespace {

void *allocate(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }

void *allocate_or_abort(std::size_t size) {
  void *memory = allocate(size);
  if (memory == nullptr) std::abort();
  return memory;
}

} // namespace

void *operator new(std::size_t size) { return allocate_or_abort(size); }
void *operator new[](std::size_t size) { return allocate_or_abort(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return allocate(size); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return allocate(size); }
void operator delete(void *memory) noexcept { std::free(memory); }
void operator delete[](void *memory) noexcept { std::free(memory); }
void operator delete(void *memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void *memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void *memory, const std::nothrow_t &) noexcept { std::free(memory); }
void operator delete[](void *memory, const std::nothrow_t &) noexcept { std::free(memory); }
