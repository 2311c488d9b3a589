/* stb's image reader built into this fuzz target from the header the system library is built
   from, so that the sanitizers check its code and coverage guides the fuzzer through it. */
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
