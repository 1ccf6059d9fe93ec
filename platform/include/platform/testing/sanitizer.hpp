// Whether this build runs under ThreadSanitizer, for the few tests that must know: a fork of a
// threaded process hangs there, and wall-clock budgets need room for its slower code.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define PLATFORM_TESTING_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PLATFORM_TESTING_UNDER_TSAN 1
#endif
#endif

namespace platform::testing {

#ifdef PLATFORM_TESTING_UNDER_TSAN
inline constexpr bool kUnderThreadSanitizer = true;
// ThreadSanitizer makes code some 5 to 15 times slower; a budget a test gives a real solver
// grows by this factor.
inline constexpr int kWallClockScale = 8;
#else
inline constexpr bool kUnderThreadSanitizer = false;
inline constexpr int kWallClockScale = 1;
#endif

}  // namespace platform::testing
