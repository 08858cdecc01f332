// The one reader of JSON text that comes from outside the library: files of the node, replies
// relayed from the peer, tool output, callers' texts. Every parser of such text in the library goes
// through it, so that its limits are stated once here and no exception of the JSON library leaves
// a reader. It logs nothing: each caller logs its own line and gives its own failure result.
#pragma once

#include <stddef.h>

#include <string>

#include <json/json.h>

namespace json_text {

// The largest document the library reads. Its documents are a few kilobytes (info sets, records,
// replies) to a few hundred (interface and space lists of the peer, status documents); a text
// above this is no document of ours, and reading it would only cost memory.
constexpr size_t kMaxSize = 16 * 1024 * 1024;

// The deepest nesting of arrays and objects. The library's documents nest fewer than ten levels;
// the reader recurses once per level, so the limit bounds its stack (jsoncpp itself throws at a
// thousand levels, and a document of a million "[" would otherwise exhaust the stack first).
constexpr int kMaxDepth = 256;

// How much of the text makes the document.
enum class Form {
    // As Json::Reader reads it: comments are allowed and whatever follows the first value is
    // ignored (the form of every reader that the library's files and replies name).
    kFirstValue,
    // The whole text is one value: only blanks and comments may follow it, it holds no raw NUL
    // byte (the JSON library would end the text there), and no object names a key twice (two
    // members would collapse into one).
    kWholeText,
};

enum class Result {
    kParsed,      // the value is set
    kTooLarge,    // the text (or file) is larger than kMaxSize
    kTooDeep,     // arrays and objects nest deeper than kMaxDepth
    kSyntax,      // the text is no JSON document of the form
    kMissing,     // (ReadFile) the file does not exist
    kUnreadable,  // (ReadFile) the path is no regular file or cannot be read
};

// Parses the text. On kParsed value holds the document; otherwise value is unchanged and errors,
// when given, receives the reason (the reader's own messages for kSyntax). Comments are kept in
// the value only when keepComments is true.
Result Parse(const std::string& text, Form form, bool keepComments, Json::Value& value,
             std::string* errors = nullptr);
Result Parse(const char* data, size_t size, Form form, bool keepComments, Json::Value& value,
             std::string* errors = nullptr);

// Reads and parses the file at a node path (mapped into the node root here). A FIFO or device is
// refused without blocking on it.
Result ReadFile(const std::string& nodePath, Form form, bool keepComments, Json::Value& value,
                std::string* errors = nullptr);

}  // namespace json_text
