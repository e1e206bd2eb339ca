// The core library's one source of its own; everything else comes from the component folders.
extern const char kTexkilnVersion[] = "0.1";
