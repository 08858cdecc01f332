// The passive side of binding: its reading of the key seed the active node sends, kept apart so
// that a fuzz target can feed it any text.
#pragma once

namespace quelha_internal {

// The key seed as decimal text: digits only, at most ten, at most 4294967295. False (seed left
// alone) for anything else, so that a cut or wrapped value never gives other keys than the
// active node's.
bool ParseBindingSeed(const char* text, unsigned int& seed);

}  // namespace quelha_internal
