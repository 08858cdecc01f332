// The one mark of a name that libquelplatform exports. The stand-in is built with hidden
// visibility: every name its public headers declare carries this mark, and so does each of its
// internals that its own programs call.
#pragma once

#define QUELPLATFORM_EXPORT __attribute__((visibility("default")))
