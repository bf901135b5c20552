/*
 * Finds resource keys by scanning source text as characters, without parsing C++. ScanSources
 * blanks the comments, looks for the calls named in the rules, splits their arguments with
 * GroupElements and reads the key argument as written literals or, through a matching rule, from a
 * table's initializer. What it cannot account for goes into the list of faults and the scan goes
 * on. The helpers rely on stripped text having the same length and line breaks as the original, so
 * one index serves for both. ScanLayout and ReadTexts work on their own, on layouts and text
 * files.
 */
#include "resource_keys.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace resource_keys {

namespace {

// The cast keeps bytes above 127, as in UTF-8 text, from reaching isalnum as negative values,
// which is undefined behaviour.
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string Trim(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// The index just past the string or character literal that starts at text[i].
std::size_t SkipLiteral(const std::string& text, std::size_t i) {
  const char quote = text[i];
  // A backslash takes the next character with it, so an escaped quote does not close the literal:
  // in "a\"b" the scan goes from the backslash at 2 to the b at 4, stops at the quote at 5 and
  // returns 6.
  for (++i; i < text.size() && text[i] != quote; ++i)
    if (text[i] == '\\') ++i;
  // An unclosed literal leaves i at or past the end; the clamp keeps the result usable as a
  // position.
  return std::min(i + 1, text.size());
}

bool EndsWith(const std::string& s, const char* tail) {
  const std::size_t n = std::strlen(tail);
  // The size is tested first, since the unsigned subtraction would wrap for a text shorter than
  // the tail.
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The path names the file ("ui/page.cpp") or lies in the folder ("controls/options/").
bool FileMatches(const std::string& path, const char* file) {
  return !*file || path.compare(0, std::strlen(file), file) == 0 || EndsWith(path, file);
}

// Counts the line breaks before `at`, so the first line is 1.
int LineOf(const std::string& text, std::size_t at) {
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

// A parameter declaration ("const wchar_t* key", "Panel& into"): the call is
// the function's own declaration or definition.
bool IsDeclaration(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    // One argument that reads as a parameter is enough. Those holding a string or a parenthesis
    // are passed over as expressions.
    if (a.empty() || a.find('"') != std::string::npos || a.find('(') != std::string::npos) continue;
    // Two names in a row, the first one a type (maybe qualified or templated).
    std::size_t i = a.size();
    while (i > 0 && IsIdentChar(a[i - 1])) --i;
    // A single word such as "key", or an argument that ends in another character, as "kTags[i]"
    // does, is no type and name.
    if (i == 0 || i == a.size()) continue;
    std::size_t j = i;
    while (j > 0 && (std::isspace(static_cast<unsigned char>(a[j - 1])) || a[j - 1] == '*' || a[j - 1] == '&')) --j;
    // In "const wchar_t* key" the name starts at i = 15, j steps back over the space and the '*'
    // to 13, and the 't' before it makes this a declaration. In "row.caption" j stays at i, since
    // '.' is not stepped over.
    if (j < i && j > 0 && (IsIdentChar(a[j - 1]) || a[j - 1] == '>')) return true;
  }
  return false;
}

// The literal keys the argument is written as: one wide literal, a braced
// list of them or a choice "condition ? L"a" : L"b"". False for anything else.
bool LiteralKeys(const std::string& arg, std::vector<std::string>* keys) {
  const std::vector<std::string> literals = WideLiterals(arg);
  if (literals.empty()) return false;
  std::string rest = arg;
  // What is left once the literals are taken out.
  std::string skeleton;
  // Each wide literal becomes '@' and spaces drop out, so the shape can be compared as a short
  // text: {L"a", L"b"} becomes {@,@}.
  for (std::size_t i = 0; i < rest.size();) {
    if (rest[i] == 'L' && i + 1 < rest.size() && rest[i + 1] == '"' && (i == 0 || !IsIdentChar(rest[i - 1]))) {
      skeleton += '@';
      i = SkipLiteral(rest, i + 1);
    } else if (rest[i] == '"' || rest[i] == '\'') {
      return false;
    } else {
      if (!std::isspace(static_cast<unsigned char>(rest[i]))) skeleton += rest[i];
      ++i;
    }
  }
  bool plain = skeleton == "@";
  if (!plain && skeleton.size() >= 2 && skeleton.front() == '{' && skeleton.back() == '}') {
    plain = true;
    // Inside the braces a comma has to follow a literal, and a name, operator or call refuses the
    // whole list.
    for (std::size_t i = 1; i + 1 < skeleton.size(); ++i)
      if (skeleton[i] != '@' && !(skeleton[i] == ',' && skeleton[i - 1] == '@')) plain = false;
  }
  if (!plain) {
    // The count of two refuses literals in the condition and nested choices: a ? L"x" : b ? L"y" :
    // L"z" has the right tail after its last '?', but three literals.
    const std::size_t q = skeleton.rfind('?');
    plain = q != std::string::npos && skeleton.compare(q, std::string::npos, "?@:@") == 0 && literals.size() == 2;
  }
  if (!plain) return false;
  *keys = literals;
  return true;
}

// The text of the initializer of `name` in the text: the braces after
// "name[...] =" or "name =" up to the closing one, or the expression after
// "name =" up to its ';'. Empty when there is none.
std::string Initializer(const std::string& text, const std::string& name, std::size_t* at) {
  for (std::size_t p = text.find(name); p != std::string::npos; p = text.find(name, p + 1)) {
    // Only a whole word counts. When the name ends the text, the index equals size(), where a
    // std::string reads as a null character.
    if ((p > 0 && IsIdentChar(text[p - 1])) || IsIdentChar(text[p + name.size()])) continue;
    std::size_t i = p + name.size();
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i < text.size() && text[i] == '[') {
      i = text.find(']', i);
      if (i == std::string::npos) return {};
      ++i;
      while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    }
    // Plain uses of the name and comparisons with == are passed over, and the search goes on to
    // the next occurrence.
    if (i >= text.size() || text[i] != '=' || (i + 1 < text.size() && text[i + 1] == '=')) continue;
    ++i;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    *at = p;
    if (text[i] == '{') {
      std::size_t end = 0;
      // Called just for the position of the closing bracket; TableKeys splits the returned text
      // again.
      GroupElements(text, i, &end);
      return text.substr(i, end + 1 - i);
    }
    // Stepping over string literals keeps a ';' inside one from ending the expression.
    std::size_t end = i;
    while (end < text.size() && text[end] != ';') end = text[end] == '"' ? SkipLiteral(text, end) : end + 1;
    return text.substr(i, end - i);
  }
  return {};
}

// The keys of a table's initializer.
std::vector<std::string> TableKeys(const std::string& init, const std::vector<int>& fields) {
  if (init.empty() || init[0] != '{') return WideLiterals(init);
  std::size_t end = 0;
  std::vector<std::string> keys;
  for (const std::string& row : GroupElements(init, 0, &end)) {
    if (fields.empty()) {
      for (auto& k : WideLiterals(row)) keys.push_back(k);
      continue;
    }
    // Cells are counted inside the row's first bracket, so Rec(...) and {...} rows read alike. A
    // row without a bracket gives nothing here.
    const std::size_t open = row.find_first_of("({");
    if (open == std::string::npos) continue;
    const std::vector<std::string> cells = GroupElements(row, open, &end);
    // A field past the row's last cell is skipped, and a cell that is itself a list gives each of
    // its wide literals.
    for (int f : fields)
      if (static_cast<std::size_t>(f) < cells.size())
        for (auto& k : WideLiterals(cells[static_cast<std::size_t>(f)])) keys.push_back(k);
  }
  return keys;
}

}  // namespace

std::string StripComments(const std::string& text) {
  std::string out = text;
  for (std::size_t i = 0; i < out.size();) {
    // Literals are stepped over before comments are looked for, so slashes inside a string do not
    // start one.
    if (out[i] == '"' || out[i] == '\'') {
      // A raw string's body is kept as it stands.
      if (out[i] == '"' && i > 0 && out[i - 1] == 'R') {
        const std::size_t open = out.find('(', i);
        if (open == std::string::npos) break;
        // The closing mark repeats the delimiter: R"x( ends at )x". Quotes and backslashes in the
        // body mean nothing, so SkipLiteral would stop in the wrong place.
        const std::string close = ")" + out.substr(i + 1, open - i - 1) + "\"";
        const std::size_t end = out.find(close, open);
        i = end == std::string::npos ? out.size() : end + close.size();
        continue;
      }
      i = SkipLiteral(out, i);
    } else if (out.compare(i, 2, "//") == 0) {
      for (; i < out.size() && out[i] != '\n'; ++i) out[i] = ' ';
    } else if (out.compare(i, 2, "/*") == 0) {
      const std::size_t end = out.find("*/", i + 2);
      // An unclosed block comment runs to the end of the text.
      const std::size_t stop = end == std::string::npos ? out.size() : end + 2;
      for (; i < stop; ++i)
        if (out[i] != '\n') out[i] = ' ';
    } else {
      ++i;
    }
  }
  return out;
}

// Depth counts all three bracket kinds together, without matching one kind to another. Only commas
// at depth 1 split; deeper brackets and their commas are copied into the current element.
std::vector<std::string> GroupElements(const std::string& text, std::size_t open, std::size_t* end) {
  std::vector<std::string> elements;
  std::string current;
  int depth = 0;
  for (std::size_t i = open; i < text.size();) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      const std::size_t next = SkipLiteral(text, i);
      current.append(text, i, next - i);
      i = next;
      continue;
    }
    if (c == '(' || c == '{' || c == '[') {
      if (++depth == 1) {
        ++i;
        continue;
      }
    } else if (c == ')' || c == '}' || c == ']') {
      if (--depth == 0) {
        // An empty group gives no elements, so "()" counts as no arguments, while "(a,)" gives "a"
        // and an empty one.
        if (!Trim(current).empty() || !elements.empty()) elements.push_back(Trim(current));
        *end = i;
        return elements;
      }
    } else if (c == ',' && depth == 1) {
      elements.push_back(Trim(current));
      current.clear();
      ++i;
      continue;
    }
    current += c;
    ++i;
  }
  *end = text.size();
  // The group was not closed: *end is the text's size and the element being read is dropped.
  return elements;
}

std::vector<std::string> WideLiterals(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '"' || text[i] == '\'') {
      // next is just past the closing quote, so next - i - 2 is the length between the quotes: for
      // L"ab", i = 1 and next = 5 give 2. Escapes stay as written.
      const std::size_t next = SkipLiteral(text, i);
      if (text[i] == '"' && i > 0 && text[i - 1] == 'L' && (i < 2 || !IsIdentChar(text[i - 2])))
        out.push_back(text.substr(i + 1, next - i - 2));
      i = next;
    } else {
      ++i;
    }
  }
  return out;
}

bool IsKeyShaped(const std::string& s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(), IsIdentChar);
}

Scan ScanSources(const std::vector<Source>& sources, const Rules& rules) {
  Scan scan;
  std::vector<bool> computedSeen(rules.computed.size(), false);
  // Stripped once and kept at the same index as sources, since a table may lie in another file
  // than its caller. The lambda below hands out pointers into this vector, so it must not grow
  // later.
  std::vector<std::string> texts;
  for (const Source& source : sources) texts.push_back(StripComments(source.text));
  // The table of that name and the source it is in; one in the calling file first.
  auto table = [&](const char* name, const std::string& caller, const std::string** path,
                   const std::string** text) -> const KeyTable* {
    // Two tables may share a name, as kChecks does in two option pages; the first pass takes the
    // one whose file is the caller's, the second takes one from elsewhere.
    for (int sameFile = 1; sameFile >= 0; --sameFile) {
      for (const KeyTable& t : rules.tables) {
        if (name != std::string(t.name) || (sameFile && !FileMatches(caller, t.file))) continue;
        for (std::size_t i = 0; i < sources.size(); ++i) {
          if (!FileMatches(sources[i].path, t.file)) continue;
          *path = &sources[i].path;
          *text = &texts[i];
          return &t;
        }
      }
    }
    return nullptr;
  };
  for (std::size_t s = 0; s < sources.size(); ++s) {
    const Source& source = sources[s];
    const std::string& text = texts[s];
    for (const KeyFunction& fn : rules.functions) {
      if (!FileMatches(source.path, fn.file)) continue;
      const std::string name = fn.name;
      for (std::size_t p = text.find(name); p != std::string::npos; p = text.find(name, p + 1)) {
        // A longer name that ends in this one is refused here; one that begins with it fails the
        // test for '(' below.
        if (p > 0 && IsIdentChar(text[p - 1])) continue;
        std::size_t open = p + name.size();
        while (open < text.size() && std::isspace(static_cast<unsigned char>(text[open]))) ++open;
        if (open >= text.size() || text[open] != '(') continue;
        std::size_t end = 0;
        const std::vector<std::string> args = GroupElements(text, open, &end);
        if (IsDeclaration(args)) continue;
        const std::string where = source.path + ":" + std::to_string(LineOf(text, p));
        // Fewer arguments: another function of that name (a member of some class).
        if (static_cast<std::size_t>(fn.argument) >= args.size()) continue;
        const std::string& arg = args[static_cast<std::size_t>(fn.argument)];
        std::vector<std::string> keys;
        if (LiteralKeys(arg, &keys)) {
          for (const std::string& k : keys) {
            if (IsKeyShaped(k))
              scan.uses.push_back({fn.map, k, where});
            else
              scan.faults.push_back(where + ": \"" + k + "\" passed to " + name + " is no resource key");
          }
          continue;
        }
        // Every rule of that call: one argument text may read several tables
        // (a loop variable of the same name over each).
        std::vector<const ComputedKey*> matching;
        for (std::size_t r = 0; r < rules.computed.size(); ++r) {
          // The argument must equal the rule's text character for character, inner spaces
          // included, so rewording a call means changing its rule.
          if (FileMatches(source.path, rules.computed[r].file) && arg == rules.computed[r].argument) {
            matching.push_back(&rules.computed[r]);
            computedSeen[r] = true;
          }
        }
        if (matching.empty())
          scan.faults.push_back(where + ": " + name + "(" + arg + "): the key is computed and no rule says where from");
        for (const ComputedKey* rule : matching) {
          if (!rule->table) continue;  // the parameter of a key function: its calls are read
          const std::string* tablePath = nullptr;
          const std::string* tableText = nullptr;
          const KeyTable* t = table(rule->table, source.path, &tablePath, &tableText);
          std::size_t at = 0;
          const std::string init = t ? Initializer(*tableText, t->name, &at) : std::string();
          // Covers both a table missing from the rules or sources and one without an initializer.
          // Leaving here also keeps the null tablePath from being read below.
          if (init.empty()) {
            scan.faults.push_back(where + ": the table " + rule->table + " is not found");
            continue;
          }
          const std::string tableWhere = *tablePath + ":" + std::to_string(LineOf(*tableText, at));
          const std::vector<std::string> tableKeys = TableKeys(init, t->fields);
          if (tableKeys.empty()) scan.faults.push_back(tableWhere + ": the table " + rule->table + " holds no keys");
          // The shape is tested before the suffix is added: "tagA" with suffix "2" is recorded as
          // "tagA2", at the table's line and not the call's. Two calls reading one table record
          // its keys twice.
          for (const std::string& k : tableKeys) {
            if (IsKeyShaped(k))
              scan.uses.push_back({fn.map, k + rule->suffix, tableWhere});
            else
              scan.faults.push_back(tableWhere + ": \"" + k + "\" in the table " + rule->table + " is no resource key");
          }
        }
      }
    }
  }
  // Runs after all sources, when a rule still unseen has matched no call and is out of date.
  for (std::size_t r = 0; r < rules.computed.size(); ++r) {
    const ComputedKey& c = rules.computed[r];
    if (!computedSeen[r])
      scan.faults.push_back(std::string("the rule for ") + c.file + " \"" + c.argument + "\" matches no call");
    if (!c.table) {
      const bool known = std::any_of(rules.functions.begin(), rules.functions.end(), [&](const KeyFunction& f) {
        return c.parameterOf && std::string(f.name) == c.parameterOf;
      });
      if (!known)
        scan.faults.push_back(std::string("the rule for ") + c.file + " \"" + c.argument +
                              "\" names no key function its key comes from");
    }
  }
  return scan;
}

std::vector<Use> ScanLayout(const Source& layout) {
  std::vector<Use> uses;
  const std::string& t = layout.text;
  const std::string caption = "key=\"Caption\"";
  for (std::size_t p = t.find(caption); p != std::string::npos; p = t.find(caption, p + 1)) {
    const std::size_t close = t.find('>', p);
    const std::size_t value = t.find("value=\"", p);
    // The value must come before the tag's '>', or a caption without one would take the value of a
    // later tag.
    if (value == std::string::npos || value > close) continue;
    const std::size_t start = value + 7, end = t.find('"', start);
    if (end == std::string::npos) continue;
    const std::string v = t.substr(start, end - start);
    // More than three characters means at least one between the braces. For "#{a_OK}", seven long,
    // the key is the four characters from index 2.
    if (v.size() > 3 && v.compare(0, 2, "#{") == 0 && v.back() == '}')
      uses.push_back({"Resources", v.substr(2, v.size() - 3), layout.path + ":" + std::to_string(LineOf(t, p))});
  }
  return uses;
}

std::map<std::string, int> ReadTexts(const std::string& text, std::vector<std::string>* duplicates) {
  std::map<std::string, int> keys;
  int line = 0;
  std::size_t p = 0;
  while (p < text.size()) {
    std::size_t eol = text.find('\n', p);
    if (eol == std::string::npos) eol = text.size();
    std::string l = text.substr(p, eol - p);
    p = eol + 1;
    ++line;
    // Without this the byte order mark would become part of the first key, or hide a leading '#'.
    if (line == 1 && l.compare(0, 3, "\xEF\xBB\xBF") == 0) l.erase(0, 3);
    if (l.empty() || l[0] == '#') continue;
    const std::size_t eq = l.find('=');
    // The first '=' ends the key, so a value may hold more of them. An empty value still counts as
    // a text.
    if (eq == std::string::npos || eq == 0) continue;
    const std::string key = l.substr(0, eq);
    // emplace keeps the first line of a repeated key; the later line goes into the report.
    if (!keys.emplace(key, line).second) duplicates->push_back(key + " (line " + std::to_string(line) + ")");
  }
  return keys;
}

}  // namespace resource_keys
