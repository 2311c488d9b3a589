// Image-sized blocks of memory (large_pages.cpp replaces operator new and delete for them), and
// memory a finished piece of work no longer holds, handed back to the system.
#pragma once

namespace qv {

// Frees the image-sized blocks kept for the next image and asks glibc to return what frees
// left inside its arenas (one per thread that allocated, so the pool's threads each hold a
// high-water mark of what they rendered or decoded): called where a request's state is
// cleared, so resident memory falls back to where it was before the work.
void release_free_memory();

}  // namespace qv
