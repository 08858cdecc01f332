// What the fuzz targets share: the node root they run in, files written into it, inputs cut into
// parts, and the check that stops a run when something that must hold does not.
//
// A target runs in the node root that QUELHA_ROOT names (scripts/fuzz gives each target a fresh
// one) and refuses to run without one, so that nothing it does can reach the host's own paths.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <set>
#include <string>
#include <vector>

#include <json/json.h>

// Stops the run (libFuzzer then keeps the input) when the condition does not hold.
#define FUZZ_CHECK(condition)                                           \
    do {                                                                \
        if (!(condition)) {                                             \
            ::quelha_fuzz::CheckFailed(#condition, __FILE__, __LINE__); \
        }                                                               \
    } while (0)

namespace quelha_fuzz {

[[noreturn]] void CheckFailed(const char* condition, const char* file, int line);

// Called from LLVMFuzzerInitialize: checks that QUELHA_ROOT names an existing absolute folder
// (the process ends otherwise), sets the time scale (QUELHA_TIME_SCALE; by default a wait of 10 s
// lasts 1 ms) and makes the node's ".platform/" and "/tmp/ha/".
void InitNodeRoot(const char* timeScale = "0.0001");

// The node root (QUELHA_ROOT).
const std::string& Root();

// Writes the bytes to a node path (mapped into the node root), creating its folders. The process
// ends when the file cannot be written: a target that cannot set its input tests nothing.
void WriteNodeFile(const std::string& nodePath, const std::string& bytes);
// Removes a node path (a missing one is fine).
void RemoveNodeFile(const std::string& nodePath);
// The content of a node file; empty when it cannot be read.
std::string ReadNodeFile(const std::string& nodePath);
// Whether anything exists at the node path.
bool NodeFileExists(const std::string& nodePath);

// Removes the node's log (".platform/ha.log"), so that the lines of millions of inputs do not fill
// the disk. Each target calls it once per input.
void ResetLog();

// Makes the block device nodes /dev/sda to /dev/sdd below the node root (major 147, minors 200
// on), which the storage stand-in's disks name: the space targets' disks exist, and nothing opens
// a host disk.
void MakeDiskNodes();

// The section names of a section file (node path); empty when it cannot be read.
std::set<std::string> SectionNames(const char* nodePath);

// The marker that separates the parts of an input that feeds several files: a line "%%".
extern const char kPartMarker[];

// Cuts the input into at most count parts at the markers; the last part is the rest, markers
// included. Parts that the input does not reach are empty.
std::vector<std::string> SplitParts(const uint8_t* data, size_t size, size_t count);

// The whole input as bytes.
inline std::string Bytes(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// The depth of arrays and objects of a value (0 for a scalar, 1 for "[]" or "[1]").
int JsonDepth(const Json::Value& value);
// Whether the value or any value inside it holds a comment.
bool JsonHasComment(const Json::Value& value);

// Whether the text is well-formed UTF-8 (RFC 3629). The JSON writer writes any other bytes of a
// text as U+FFFD, so only such texts come back from a written document as they went in.
bool ValidUtf8(const std::string& text);
// Whether every text of the value (member names included) is well-formed UTF-8.
bool ValidUtf8(const Json::Value& value);

}  // namespace quelha_fuzz
