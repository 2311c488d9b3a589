// Replaces the global allocation functions of this test program; the array and nothrow forms
// of the standard library forward to these.
#include "largest_allocation.hpp"

#include <cstdlib>
#include <new>

namespace {

thread_local bool counting = false;
thread_local std::size_t largest = 0;

}  // namespace

void* operator new(std::size_t n) {
  if (counting && n > largest) largest = n;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace qv::json::testing {

LargestAllocation::LargestAllocation() {
  largest = 0;
  counting = true;
}
LargestAllocation::~LargestAllocation() { counting = false; }
std::size_t LargestAllocation::bytes() const { return largest; }

}  // namespace qv::json::testing
