// The one mark of a name that libquelha exports. The library is built with hidden visibility:
// every name its public headers declare carries this mark, and nothing else leaves it.
#pragma once

#define QUELHA_EXPORT __attribute__((visibility("default")))
