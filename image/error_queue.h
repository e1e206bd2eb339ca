// Draining the image library's error queue, for the image component itself.
#pragma once

#include <IL/il.h>

// CheckImageErrors that also tells whether code was among the errors drained.
bool CheckImageErrorsFor(ILenum code);
