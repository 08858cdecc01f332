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

// A test stands in for a link that delivers messages twice with the twice list
// (".platform/receiver.twice", tags as the journal writes them): whether the message of this name
// may be delivered again (a copy is never delivered again, and nothing is without the list).
bool MayDeliverAgain(const std::string& name);
// Puts the message (its bytes and its companion's, as they were taken) back into the inbox as
// "<name>.again" when the twice list names its tag: the copy is taken and handled as any message.
void DeliverAgain(const std::string& name, const std::string& tag, const std::string& message,
                  const std::string& meta);

}  // namespace receiver
