// Early return of a failed result, for functions answering a Result or Status.
#pragma once

#include <utility>

// Reads into `var` or returns the failure from the enclosing function.
#define QV_TRY(var, expr)     \
  auto var = (expr);          \
  if (!var.ok()) return Err { \
      std::move(var).error()  \
    }
