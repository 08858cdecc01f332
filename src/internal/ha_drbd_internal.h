// Internals of the unit "ha_drbd" that its tests and fuzz targets reach: the checks of names
// and paths before they go into a file, a path or a command, and the readers of outside input
// (the output of "drbdsetup sh-status", the lines of a resource file), which take any bytes.
#pragma once

#include <stdio.h>

#include <set>
#include <string>

#include <quelha/ha_drbd.h>

namespace ha_drbd_internal {

constexpr const char* kDrbdadm = "/usr/bin/drbdadm";
constexpr const char* kDrbdsetup = "/usr/bin/drbdsetup";

// A resource name: 1 to 127 letters, digits and "_+-".
bool IsResourceName(const std::string& name);
// A resource argument of the wrappers: a resource name or "all".
bool IsResourceArgument(const std::string& name);
// A device path: "/dev/" and segments of letters, digits and "_.+-" joined by single "/", no "."
// or ".." segment, at most 127 bytes.
bool IsDevicePath(const std::string& path);
// The minor text of a status record: 1 to 3 decimal digits.
bool IsMinorText(const std::string& minor);

// Reads the output of "drbdsetup sh-status" from the stream into the record (which it does not
// zero): for each line, the first of the prefixes "_res_name=", "_cstate=", "_role=", "_peer=",
// "_disk=", "_pdsk=", "_resynced_percent=", "_flags_user_isp=", "_minor=" that it begins with
// takes the text behind it, cut to the field's width and trimmed of white space; a later line of
// the same prefix wins. Lines longer than 4096 bytes are read in full but only their first 4096
// bytes are looked at. False when reading stopped on an error rather than at the end.
bool ReadStatus(FILE* stream, HA_DRBD_STATUS* status);
// One line (without or with its line end) as ReadStatus takes it.
void ParseStatusLine(const std::string& line, HA_DRBD_STATUS* status);

// The port of a resource file line "  floating ADDRESS : PORT {" (blanks around the words as
// the format's white space allows); false for any other line, or a port of more than 9 digits.
bool FloatingPort(const std::string& line, int& port);

// The port of the first such line of a resource file's text; false when no line is one.
bool FirstFloatingPort(const std::string& text, int& port);

// The resource of a name in the resource directory: a name that splits at its first "." into a
// non-empty stem R and exactly ".res" (false for any other name).
bool ResourceOfFileName(const std::string& file, std::string& name);

// The minors that the resource files of the node name, except the file of the resource given
// (empty: none left out). Files whose minor cannot be read are left out; nothing is logged.
std::set<int> MinorsOfOtherResources(const std::string& except);

// The metadata size in MiB for a device of that many bytes: (size / 2^41) + 2.
unsigned MetadataMegabytes(unsigned long long deviceSize);
// The bytes of a new metadata file: 1024 with internal metadata, else the size above in bytes.
unsigned long long MetadataFileBytes(unsigned long long deviceSize, bool internal);

// The node paths of a resource's files.
std::string ResourceFilePath(const std::string& name);  // ".../drbd.d/R.res"
std::string MetadataFilePath(const std::string& name);  // "/var/lib/drbd_md//drbd_md.R"
std::string LoopLinkPath(const std::string& name);      // "/dev/loop.R"
std::string DeviceLinkPath(const std::string& name);    // "/dev/drbd-R"

}  // namespace ha_drbd_internal
