// Whether this is an optimised build: what a byte costs, and keeping up
// with a fast line, mean something only there, not in a debug build nor
// under a sanitizer, which make every store many times slower.
#pragma once

namespace test_support {

#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
constexpr bool optimised_build = true;
#else
constexpr bool optimised_build = false;
#endif

}  // namespace test_support
