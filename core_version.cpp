// The core library's one source of its own; everything else comes from the component folders.
#include "core_version.h"

const char kTexkilnVersion[] = TEXKILN_VERSION;
