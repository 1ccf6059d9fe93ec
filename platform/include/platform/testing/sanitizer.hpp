// File: platform/testing/sanitizer.hpp
//
// Whether this test program was built under a sanitizer, and how much longer a test that waits
// on a wall clock should allow there: instrumented code, children included, runs several times
// slower, so a span that holds in a plain build can run out before the first result.
#pragma once

namespace platform::testing {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kUnderSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kUnderSanitizer = true;
#else
inline constexpr bool kUnderSanitizer = false;
#endif
#else
inline constexpr bool kUnderSanitizer = false;
#endif

// The factor for wall-clock spans in tests: 1 in a plain build.
inline constexpr int kTimeScale = kUnderSanitizer ? 4 : 1;

}  // namespace platform::testing
