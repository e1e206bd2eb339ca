// stb_dxt's block encoder, a public peer that peer_compare measures ours against (outside the core).
#include <string.h>  // the header uses memcpy without including it
#define STB_DXT_IMPLEMENTATION
#include <stb/stb_dxt.h>
