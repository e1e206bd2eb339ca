/* A library for the preload tests to find in AppDLLs. */
int TexkilnPreloadProbe(void) { return 4711; }
