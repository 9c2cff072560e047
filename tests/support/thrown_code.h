// The integer code of a fatal path, for tests that drive one (header-only,
// so that black-box tests and benchmarks can use it without the unit-test
// support library).
#pragma once

#include <climits>
#include <utility>

// Runs body, which may throw an int; returns that code, or `none` when body
// returns. The default tells "nothing thrown" apart from every real code,
// 0 included.
template <class Body>
int thrown_code(Body&& body, int none = INT_MIN) {
  try {
    std::forward<Body>(body)();
  } catch (int code) {
    return code;
  }
  return none;
}
