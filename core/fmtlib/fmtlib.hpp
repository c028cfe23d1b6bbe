// libfmt, built into the program. Modules include <fmt/...> headers as
// usual and link bw_fmt instead of the shared libfmt: the library's few
// out-of-line functions are compiled once, in fmtlib.cpp, so every binary
// (bw-dump above all) loads one shared library fewer and can carry
// libstdc++ statically.
#pragma once

#include <fmt/format.h>
#include <fmt/printf.h>
