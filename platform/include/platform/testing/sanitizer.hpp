// Whether this build runs under a sanitizer, for the few tests that must know: a fork of a
// threaded process hangs under ThreadSanitizer, and wall-clock budgets need room for
// instrumented code, which runs several times slower (children included).
#pragma once

#if defined(__SANITIZE_THREAD__)
#define PLATFORM_TESTING_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PLATFORM_TESTING_UNDER_TSAN 1
#endif
#endif

#if defined(__SANITIZE_ADDRESS__)
#define PLATFORM_TESTING_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLATFORM_TESTING_UNDER_ASAN 1
#endif
#endif

namespace platform::testing {

#ifdef PLATFORM_TESTING_UNDER_TSAN
inline constexpr bool kUnderThreadSanitizer = true;
#else
inline constexpr bool kUnderThreadSanitizer = false;
#endif

#ifdef PLATFORM_TESTING_UNDER_ASAN
inline constexpr bool kUnderAddressSanitizer = true;
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif

// The factor a test applies to a wall-clock budget it gives a real solver: ThreadSanitizer makes
// code some 5 to 15 times slower, AddressSanitizer 2 to 4 times; 1 in a plain build.
inline constexpr int kWallClockScale = kUnderThreadSanitizer ? 8 : kUnderAddressSanitizer ? 4 : 1;

}  // namespace platform::testing
