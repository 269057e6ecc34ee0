// How much slower instrumented trees run: wall-clock limits of tests that
// play a show in real time scale by it (a release tree keeps the real limit).
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OSTREL_INSTRUMENTED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define OSTREL_INSTRUMENTED_BUILD 1
#endif
#endif

#ifdef OSTREL_INSTRUMENTED_BUILD
constexpr int SanitizerSlowdown = 3;
#else
constexpr int SanitizerSlowdown = 1;
#endif
