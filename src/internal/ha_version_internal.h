// Internals of the version and model checks (unit "ha"), for the suites and fuzz targets.
#pragma once

#include <string>
#include <vector>

#include <json/json.h>

// {"local": this node's host name, "remote": the peer's}. 1 filled; 0 on failure.
int HAGetHostnames(Json::Value& doc);

// result: -1 a is older, 0 equal, 1 a is newer, compared element by element from the first.
// 1 compared; 0 the vectors differ in length (result untouched).
int HACompareVersion(int& result, const std::vector<int>& a, const std::vector<int>& b);

// The operating-system instruction: "version" "B update U" or "B" (update 0), "operation"
// "upgrade", the location and the host name. 1 filled; 0 fewer than two numbers.
int HASetXQMVerInstruction(Json::Value& obj, const std::vector<int>& version,
                           const std::string& location, const std::string& hostname);
// The package instruction: "version" "A.B.C-D", the operation, location and host name. 1 filled;
// 0 fewer than four numbers.
int HASetPKGVerInstruction(Json::Value& obj, const std::vector<int>& version,
                           const std::string& operation, const std::string& location,
                           const std::string& hostname);

namespace ha_version {

// The peer's firmware text, lower-cased, read as "<anything but '-'>-<build> update <update>":
// the numbers read (0, 1 or 2); a build alone gives update 0. Numbers that an int cannot hold
// are not read.
int ParseFirmwareVersion(const std::string& text, std::vector<int>& version);

// A package version "A.B.C-D": whether all four numbers were read.
bool ParsePackageVersion(const std::string& text, std::vector<int>& version);

// The peer's "QUEL.Core.System" "info" reply: the numbers of "data"."firmware_ver" as
// ParseFirmwareVersion reads them (0 without such a text).
int ReadFirmwareReply(const Json::Value& reply, std::vector<int>& version);

// What the peer's "QUEL.Core.Package" "get" reply tells.
enum class PackageReply {
    kVersion,     // "data"."version" holds four numbers (in version)
    kNoPackage,   // refused with the code of a package that is not installed
    kRefused,     // refused with another code, or without one
    kUnparsable,  // no version of four numbers (also an empty reply)
};
PackageReply ReadPackageReply(const Json::Value& reply, std::vector<int>& version);

// "data"."hostname" of the peer's "QUEL.Core.System" "info" reply; empty without such a text.
std::string ReadHostnameReply(const Json::Value& reply);

// Whether the model is one of the whole names of the group line (names are separated by commas
// and white space); an empty model is in no line.
bool LineNamesModel(const std::string& line, const std::string& model);

// Splits a group list into its lines (without their line feeds).
std::vector<std::string> GroupLines(const std::string& text);

}  // namespace ha_version
