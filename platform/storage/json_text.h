// The stores' JSON text: reading a document into a Json::Value and writing
// one in the compact form the stores have always had, at about half the cost
// of the library's Reader and FastWriter (a store is read and written on the
// thread that uses it, the UI thread for the application's stores).
#pragma once
#include <json/json.h>

#include <string>
#include <string_view>

namespace vp {

// Reads a plain JSON document (no comments, nothing after the root but
// white space) into out, replacing what it held, and returns true: out is
// then what Json::Reader gives for the same text. Returns false, with out
// unspecified, for any text outside that plain form (comments, a syntax error,
// a number out of range, escapes of surrogates, nesting deeper than 256):
// such a text is for Json::Reader to read, with its rules for what it keeps.
bool ParsePlainJson(std::string_view text, Json::Value& out);

// The value as Json::FastWriter writes it, byte for byte: one line, members
// in the library's order, numbers as the library prints them, then "\n".
std::string WriteCompactJson(const Json::Value& value);

}  // namespace vp
