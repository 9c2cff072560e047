// Units and constants that the modules share. Each is written as the literal
// it replaced, so that every result stays the same to the bit.
#pragma once

constexpr double MM_PER_M = 1000.0;  // [mm m-1]

// The system's own missing value: a cell without data, a station without a
// value, a layer a class does not have, a tracer that does not decay.
constexpr double NODATA = -9999.0;

// ln 2 taken as 1 / 1.442695041111: a half-life [d] times it is the mean
// (e-folding) life [d] of a decaying tracer.
constexpr double HALF_LIFE_TO_MEAN_LIFE = 1.442695041111;
