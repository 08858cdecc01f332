// Construct configuration files: what the writers and the reader share.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

namespace quelha_internal {

struct SzHashFree {
    void operator()(QLIBC_SZHASH* hash) const;
};
struct SzListFree {
    void operator()(QLIBSZLIST* list) const;
};
struct SpaceMetaFree {
    void operator()(SPACE_META* meta) const;
};
struct SpaceListFree {
    void operator()(SPACE_INFO* list) const;
};
using HashPtr = std::unique_ptr<QLIBC_SZHASH, SzHashFree>;
using ListPtr = std::unique_ptr<QLIBSZLIST, SzListFree>;
using MetaPtr = std::unique_ptr<SPACE_META, SpaceMetaFree>;
using SpaceListPtr = std::unique_ptr<SPACE_INFO, SpaceListFree>;

// The system area that a data partition's need is counted beyond, and the smallest partition a
// size answer gives, both in 512-byte sectors (4.5 GiB and 2 GiB).
constexpr unsigned long long kReservedSectors = 9437184ULL;
constexpr unsigned long long kMinPartitionSectors = 4194304ULL;
// The most 512-byte sectors whose size in bytes still fits 64 bits.
constexpr unsigned long long kMaxSectors = UINT64_MAX / 512;

// The entries of the list joined by one blank.
std::string JoinList(const QLIBSZLIST* list);
// Whether an entry of the list is the text.
bool ListHolds(const QLIBSZLIST* list, const char* text);

// A count of 512-byte sectors: decimal digits only, at most kMaxSectors. False otherwise.
bool ParseSectors(const char* text, unsigned long long& value);

}  // namespace quelha_internal
