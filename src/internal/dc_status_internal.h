// DC status files: what the units of the construct exchange share of them.
#pragma once

namespace quelha_internal {

// The status file of a valid DC type; nullptr for any other type.
const char* DcStatusFile(unsigned int type);

// The status of a "status" text: the decimal number at its start (after blanks) as "%u" reads it,
// when it fits 32 bits. False for a text without a number or with one beyond 32 bits.
bool ParseDcStatus(const char* text, unsigned int& value);

}  // namespace quelha_internal
