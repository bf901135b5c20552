// Reads, from the program's sources, the resource keys the code passes to the
// resource maps (GetLocalizedString, GetResources1String and the helpers that
// hand their key argument on to them) and the keys of the GUI layouts'
// captions ("#{key}"), and reads the package's text files. Shared by the key
// check and by its small source fixtures.
#pragma once
#include <map>
#include <set>
#include <string>
#include <vector>

namespace resource_keys {

// A function whose argument `argument` (from 0) is a resource key of `map`.
// `file` limits it to the sources whose path (relative to the tree) ends in
// it; "" is every file.
struct KeyFunction {
  const char* name;
  int argument;
  const char* map;
  const char* file;
};

// A named initializer that holds keys: an array of rows (`fields` are the
// indexes, from 0, of the row fields that are keys; empty: every wide text of
// a row), or one variable set from literal keys.
struct KeyTable {
  const char* file;
  const char* name;
  std::vector<int> fields;
};

// A call whose key argument is not written as literal keys. Its keys are
// either the entries of `table` (a KeyTable of the same file), each followed by
// `suffix`, or (table == nullptr) the argument is the key parameter of the
// key function `parameterOf`, whose own calls are read.
struct ComputedKey {
  const char* file;
  const char* argument;
  const char* table;
  const char* suffix;
  const char* parameterOf;
  const char* why;
};

struct Rules {
  std::vector<KeyFunction> functions;
  std::vector<KeyTable> tables;
  std::vector<ComputedKey> computed;
};

struct Source {
  std::string path;  // relative to the tree
  std::string text;
};

// Where a key was found: "path:line".
struct Use {
  std::string map;
  std::string key;
  std::string where;
};

struct Scan {
  std::vector<Use> uses;
  // Faults of the reading itself: a computed key without a rule, a rule that
  // matches nothing, a table that is missing or holds a text that is no key.
  std::vector<std::string> faults;
};

// The text without its comments (string and character literals kept; every
// comment character becomes a space, line breaks stay).
std::string StripComments(const std::string& text);

// The top-level, comma-separated elements of the group opened at text[open]
// ('(', '{' or '['), trimmed; *end is set to the index of its closing bracket.
std::vector<std::string> GroupElements(const std::string& text, std::size_t open, std::size_t* end);

// The contents of the wide string literals (L"...") of the text, in order.
std::vector<std::string> WideLiterals(const std::string& text);

// A resource key: a letter followed by letters, digits and '_'.
bool IsKeyShaped(const std::string& s);

// The keys the sources ask for under the rules.
Scan ScanSources(const std::vector<Source>& sources, const Rules& rules);

// The keys of the layout's captions written "#{key}" (for the default map).
std::vector<Use> ScanLayout(const Source& layout);

// The keys of a text file ("key=value" lines, '#' comments), by key with its
// line; a key given twice is reported in *duplicates.
std::map<std::string, int> ReadTexts(const std::string& text, std::vector<std::string>* duplicates);

}  // namespace resource_keys
