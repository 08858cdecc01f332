// Internals of the unit "cib" that its neighbours share: the writing of an info set (used by the
// writers of the five sets) and the readers of the Pacemaker tools' output, which take the
// output as a stream so that they can be fed any bytes.
#pragma once

#include <stdio.h>

#include <string>

#include <json/json.h>

#include <quelha/ha_msg.h>

namespace cib_internal {

// Writes the value's compact JSON text whole to this node's file of the info set (a unique
// temporary file beside it, then one rename) and sends the file to the peer with HAInfosetSend.
// 0 written (whatever the send gave); -1 when the type is unknown or the file cannot be written:
// the old file is left as it was and nothing is sent (ERROR "Failed to write info set %s").
int CibInfosetWrite(HA_INFOSET_TYPE infosetType, const Json::Value& value);

// What the first line of "crm_attribute --query" says.
enum class AttrLine {
    kValue,   // the value was copied into the buffer
    kEmpty,   // the value is empty ("value=" or "value= "): the buffer is left as it was
    kNotSet,  // no line, or the value "(null)"
    kFailed,  // a read error, or a line that is no attribute line (its ERROR line is logged)
};

// Reads the first line of the stream and copies the text after its first "value=" up to the
// line end into the buffer (at most size-1 characters and a NUL; size at least 1).
AttrLine ReadAttributeLine(FILE* stream, char* buffer, size_t size);

// Reads the first line of the stream into line with white space stripped from both ends (empty
// when the stream ends at once). False after a read error (ERROR "getline: %d, %s").
bool ReadParameterLine(FILE* stream, std::string& line);

}  // namespace cib_internal
