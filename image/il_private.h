// Entry points that libIL exports for its format loaders but keeps out of its public headers.
#pragma once

#include <IL/il.h>

extern "C" {
// Pushes an error code onto the library's error queue, as its own decoders do.
void ilSetError(ILenum error);
}
