// Helpers shared by the units of the platform core library stand-in.
#pragma once

namespace qlibc_internal {

// Records a platform error: the code, the source file (its path below platform/src) and the line.
// Every stand-in sets its errors through this (with __FILE__ and __LINE__ of the failure).
void SetError(int code, const char* file, int line);

// Records a platform error (code, the source file (its path below platform/src), line) and leaves
// errno set to err, so that a caller sees both the platform error and the system error of the
// failure.
void Fail(int code, int err, const char* file, int line);

}  // namespace qlibc_internal

#define QLIBC_FAIL(code, err) ::qlibc_internal::Fail((code), (err), __FILE__, __LINE__)
