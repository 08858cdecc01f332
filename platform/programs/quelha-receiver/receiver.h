// quelha-receiver: the receiver of one node's cluster messages (see main.cpp).
#pragma once

#include <string>

namespace receiver {

// Handles one message taken into ".platform/inbox/work/" (mapped paths of the message and of its
// companion) and returns the journal's result word. Runs in the message's own process.
std::string HandleMessage(const std::string& messagePath, const std::string& metaPath,
                          std::string& tagText);

// Appends "<name> <tag> <result>" to ".platform/received.log" in one write.
void Journal(const std::string& name, const std::string& tag, const std::string& result);

}  // namespace receiver
