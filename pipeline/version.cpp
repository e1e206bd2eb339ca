// The core library's one source of its own; everything else comes from the component folders.
#include "pipeline/version.h"

const char kTexkilnVersion[] = TEXKILN_VERSION;
