// Whether this test program runs under AddressSanitizer: it cannot run under an address-space
// limit, and its memory is in no estimate of the program's.
#pragma once

namespace testsupport {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

}  // namespace testsupport
