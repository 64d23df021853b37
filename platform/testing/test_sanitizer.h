// Test support: which sanitizer, if any, this program was built with. A few premises of tests do not
// hold in such a build: AddressSanitizer reserves terabytes of address space for its shadow memory, so
// a program under an address-space limit cannot even start; every sanitizer multiplies the processor
// time a program uses. A test skips just that part there, with a message naming kSanitizerName.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define ZEL_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEL_TEST_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define ZEL_TEST_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZEL_TEST_THREAD_SANITIZER 1
#endif
#endif

namespace {

#ifdef ZEL_TEST_ADDRESS_SANITIZER
[[maybe_unused]] constexpr bool kAddressSanitizer = true;
#else
[[maybe_unused]] constexpr bool kAddressSanitizer = false;
#endif
#ifdef ZEL_TEST_THREAD_SANITIZER
[[maybe_unused]] constexpr bool kThreadSanitizer = true;
#else
[[maybe_unused]] constexpr bool kThreadSanitizer = false;
#endif

// "AddressSanitizer" (the ASan + UBSan build), "ThreadSanitizer", or null in a build without one.
[[maybe_unused]] constexpr const char* kSanitizerName =
    kAddressSanitizer ? "AddressSanitizer" : kThreadSanitizer ? "ThreadSanitizer" : nullptr;

}  // namespace
