// Unwraps one step of a record reader: binds `var` to the value or returns the error
// from the enclosing function.
#pragma once

#include <expected>
#include <utility>

#define VESK_TRY(var, expr)                                           \
  auto var##_r = (expr);                                              \
  if (!var##_r) return std::unexpected(std::move(var##_r.error())); \
  auto var = std::move(*var##_r)
