// Whether this test process runs with AddressSanitizer's runtime. A
// sanitizer build instruments the program's code and links every test with
// the runtime, while the tests' own code is compiled as in a normal build:
// so the tests ask the process, not the compiler.
#pragma once

#include <string>

// The path of AddressSanitizer's runtime loaded into this process (empty
// when none is). A program built with it wants that runtime first among the
// libraries preloaded into it.
std::string sanitizer_runtime();
