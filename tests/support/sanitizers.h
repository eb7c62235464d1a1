// Whether this build runs under AddressSanitizer, which reserves far more
// address space and memory than the limits some tests set.
#pragma once

constexpr bool sanitized()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}
