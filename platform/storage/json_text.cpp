/*
 * Reads JSON text into a Json::Value tree in one recursive pass and writes such a tree back as one
 * line of text. The parser is a cursor over the caller's text: each method starts at the cursor,
 * moves it past what it accepts, and answers false to end the whole parse. The writer walks a tree
 * the same way and appends to one string. The two halves share no state, and each public function
 * makes its own object for a single call.
 */
#include "platform/storage/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace vp {

namespace {

// Bounds the recursion, and so the stack a document can use. The outermost container has depth 1,
// so 256 arrays inside one another are read and the 257th is refused.
constexpr int kMaxDepth = 256;

// Nothing is copied from the text up front, so it must outlive the parser. It needs no terminating
// zero, because the cursor is compared with end_ before a byte is read. After a false the cursor
// stays wherever it stopped; a parser is not used again.
class PlainParser {
 public:
  explicit PlainParser(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool Document(Json::Value& out) {
    SkipSpace();
    if (!Value(out, 0)) return false;
    SkipSpace();
    // Refuses text behind the root: for "{} x" the object is already in out, but the result is
    // false.
    return p_ == end_;
  }

 private:
  void SkipSpace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool Literal(const char* word, std::size_t n) {
    // The length is tested first so that the view never reaches past end_. What follows the word
    // is left to the caller: in "truex" it finds an x where a comma, a bracket or the end is due.
    if (std::size_t(end_ - p_) < n || std::string_view(p_, n) != std::string_view(word, n)) return false;
    p_ += n;
    return true;
  }

  // Chooses by the first byte, so white space must be skipped before the call. depth counts the
  // containers already open around this value; only a container adds one.
  bool Value(Json::Value& into, int depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return Object(into, depth + 1);
      case '[':
        return Array(into, depth + 1);
      case '"': {
        const char* b = nullptr;
        const char* e = nullptr;
        if (!String(b, e)) return false;
        // The value takes its own copy of the range, which is needed because the next string may
        // overwrite scratch_.
        into = Json::Value(b, e);
        return true;
      }
      case 't':
        if (!Literal("true", 4)) return false;
        into = Json::Value(true);
        return true;
      case 'f':
        if (!Literal("false", 5)) return false;
        into = Json::Value(false);
        return true;
      case 'n':
        if (!Literal("null", 4)) return false;
        into = Json::Value();
        return true;
      default:
        return Number(into);
    }
  }

  bool Object(Json::Value& into, int depth) {
    if (depth > kMaxDepth) return false;
    ++p_;  // '{'
    into = Json::Value(Json::objectValue);
    SkipSpace();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    for (;;) {
      // A quote is due at the start of every round, so the comma in {"a":1,} leads to a refusal.
      if (p_ == end_ || *p_ != '"') return false;
      const char* kb = nullptr;
      const char* ke = nullptr;
      if (!String(kb, ke)) return false;
      SkipSpace();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      SkipSpace();
      // The member is found or created first and its value is then parsed in place. The key has to
      // be used before Value runs, since kb may point into scratch_. A repeated name reaches the
      // same member and the later value replaces the earlier: {"a":1,"a":2} gives 2.
      if (!Value(*into.demand(kb, ke), depth)) return false;
      SkipSpace();
      if (p_ == end_) return false;
      if (*p_ == '}') {
        ++p_;
        return true;
      }
      if (*p_ != ',') return false;
      ++p_;
      SkipSpace();
    }
  }

  bool Array(Json::Value& into, int depth) {
    if (depth > kMaxDepth) return false;
    ++p_;  // '['
    into = Json::Value(Json::arrayValue);
    SkipSpace();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      // A null is appended and then filled through the returned reference, which stays good
      // because nothing else is appended to this array meanwhile. In "[1,]" the bracket reaches
      // Number, which refuses it.
      if (!Value(into.append(Json::Value()), depth)) return false;
      SkipSpace();
      if (p_ == end_) return false;
      if (*p_ == ']') {
        ++p_;
        return true;
      }
      if (*p_ != ',') return false;
      ++p_;
      SkipSpace();
    }
  }

  static int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // The string at p_ (its opening quote): [b, e) is its decoded text, either
  // inside the document (no escapes) or in scratch_.
  bool String(const char*& b, const char*& e) {
    const char* start = ++p_;
    while (p_ < end_ && *p_ != '"' && *p_ != '\\') ++p_;
    if (p_ == end_) return false;
    if (*p_ == '"') {
      // The usual case: the range points straight into the document and no byte is copied.
      b = start;
      e = p_++;
      return true;
    }
    // The first escape ends the plain scan. The text passed so far is moved to scratch_ and the
    // loop continues there; assign discards the previous string, so a range from an earlier call
    // is no longer valid.
    scratch_.assign(start, p_);
    while (p_ < end_) {
      char c = *p_++;
      if (c == '"') {
        b = scratch_.data();
        e = b + scratch_.size();
        return true;
      }
      if (c != '\\') {
        scratch_ += c;
        continue;
      }
      if (p_ == end_) return false;
      switch (*p_++) {
        case '"': scratch_ += '"'; break;
        case '/': scratch_ += '/'; break;
        case '\\': scratch_ += '\\'; break;
        case 'b': scratch_ += '\b'; break;
        case 'f': scratch_ += '\f'; break;
        case 'n': scratch_ += '\n'; break;
        case 'r': scratch_ += '\r'; break;
        case 't': scratch_ += '\t'; break;
        case 'u': {
          // Measured as a distance, so no pointer beyond end_ is formed for an escape cut short.
          if (end_ - p_ < 4) return false;
          unsigned cp = 0;
          for (int i = 0; i < 4; ++i) {
            int h = Hex(p_[i]);
            if (h < 0) return false;
            cp = cp * 16 + unsigned(h);
          }
          p_ += 4;
          // Surrogates follow rules of the library's own; its reader takes them.
          if (cp >= 0xD800 && cp <= 0xDFFF) return false;
          if (cp < 0x80) {
            scratch_ += char(cp);
          } else if (cp < 0x800) {
            scratch_ += char(0xC0 | (cp >> 6));
            scratch_ += char(0x80 | (cp & 0x3F));
          } else {
            scratch_ += char(0xE0 | (cp >> 12));
            scratch_ += char(0x80 | ((cp >> 6) & 0x3F));
            scratch_ += char(0x80 | (cp & 0x3F));
          }
          break;
        }
        default:
          return false;
      }
    }
    // The text ended before a closing quote.
    return false;
  }

  static bool Digit(char c) { return c >= '0' && c <= '9'; }

  // A number of JSON's own grammar; a whole number the library's integers
  // hold becomes one (a positive one above the int range is unsigned), any
  // other a double.
  bool Number(Json::Value& into) {
    const char* b = p_;
    const char* q = p_;
    const bool negative = q < end_ && *q == '-';
    if (negative) ++q;
    if (q == end_ || !Digit(*q)) return false;
    // A leading zero is the whole integer part. For "012" the number is 0 and the caller then
    // stops at the 1.
    if (*q == '0') {
      ++q;
    } else {
      while (q < end_ && Digit(*q)) ++q;
    }
    const char* digitsEnd = q;
    bool whole = true;
    if (q < end_ && *q == '.') {
      whole = false;
      ++q;
      if (q == end_ || !Digit(*q)) return false;
      while (q < end_ && Digit(*q)) ++q;
    }
    if (q < end_ && (*q == 'e' || *q == 'E')) {
      whole = false;
      ++q;
      if (q < end_ && (*q == '+' || *q == '-')) ++q;
      if (q == end_ || !Digit(*q)) return false;
      while (q < end_ && Digit(*q)) ++q;
    }
    p_ = q;
    if (whole) {
      // The largest magnitude that fits: 2^63 for a negative number, 2^64 - 1 for a positive one.
      const std::uint64_t max = negative ? std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1
                                         : std::numeric_limits<std::uint64_t>::max();
      std::uint64_t v = 0;
      bool fits = true;
      for (const char* d = negative ? b + 1 : b; d < digitsEnd; ++d) {
        const unsigned digit = unsigned(*d - '0');
        // Asks whether v * 10 + digit would exceed max without computing it, as that could wrap.
        // With v = 1844674407370955161 and the positive max, a digit 5 still fits and a 6 does
        // not; the number is then read as a double below.
        if (v > (max - digit) / 10) {
          fits = false;
          break;
        }
        v = v * 10 + digit;
      }
      if (fits) {
        if (negative) {
          // The magnitude 2^63 has no positive signed counterpart to negate, so the minimum is
          // named directly.
          into = v == max ? Json::Value(std::numeric_limits<Json::LargestInt>::min())
                          : Json::Value(-Json::LargestInt(v));
        } else if (v <= std::uint64_t(std::numeric_limits<Json::Int>::max())) {
          into = Json::Value(Json::LargestInt(v));
        } else {
          into = Json::Value(Json::LargestUInt(v));
        }
        return true;
      }
    }
    double d = 0;
    // from_chars ignores the locale, so the decimal point is a dot everywhere. A text such as
    // 1e400 reports an error here and is refused.
    auto [ptr, ec] = std::from_chars(b, q, d);
    // Out of range (or not whole): the library's reader says what it makes of it.
    if (ec != std::errc() || ptr != q || !std::isfinite(d)) return false;
    into = Json::Value(d);
    return true;
  }

  const char* p_;
  const char* end_;
  // Decoded text of the latest string that had an escape; kept as a member so its memory is
  // reused.
  std::string scratch_;
};

// Bytes above 0x7F count too, so text with UTF-8 beyond ASCII also goes to the library's writer.
bool NeedsEscape(const char* b, const char* e) {
  for (; b < e; ++b) {
    const unsigned char c = static_cast<unsigned char>(*b);
    if (c < 0x20 || c > 0x7F || c == '"' || c == '\\') return true;
  }
  return false;
}

class CompactWriter {
 public:
  explicit CompactWriter(std::string& out) : out_(out) {}

  void Value(const Json::Value& v) {
    switch (v.type()) {
      case Json::nullValue:
        out_ += "null";
        break;
      case Json::intValue:
        Integer(v.asLargestInt());
        break;
      case Json::uintValue:
        Integer(v.asLargestUInt());
        break;
      case Json::realValue:
        Real(v.asDouble());
        break;
      case Json::stringValue: {
        const char* b = nullptr;
        const char* e = nullptr;
        if (v.getString(&b, &e)) Quoted(b, e);
        break;
      }
      case Json::booleanValue:
        out_ += v.asBool() ? "true" : "false";
        break;
      case Json::arrayValue: {
        // The elements in index order; an index the array does not hold
        // (a hole left by a write further on) is written as null.
        out_ += '[';
        Json::ArrayIndex next = 0;
        for (auto it = v.begin(); it != v.end(); ++it) {
          // Fills the gap before the element. With only indexes 0 and 3 held, next is 1 at the
          // second element, ",null,null" is added, and the result is [a,null,null,b]. next also
          // tells whether a comma is due.
          for (const Json::ArrayIndex at = it.index(); next < at; ++next) out_ += next ? ",null" : "null";
          if (next++) out_ += ',';
          Value(*it);
        }
        out_ += ']';
        break;
      }
      case Json::objectValue: {
        out_ += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
          if (!first) out_ += ',';
          first = false;
          const char* ne = nullptr;
          const char* nb = it.memberName(&ne);
          Quoted(nb, ne);
          out_ += ':';
          Value(*it);
        }
        out_ += '}';
        break;
      }
    }
  }

 private:
  template <class T>
  void Integer(T n) {
    // Enough for the longest 64-bit integer, 20 characters with its sign. to_chars writes no
    // terminating zero, hence the append by range.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out_.append(buf, r.ptr);
  }

  // As the library prints a double: 17 significant digits, ".0" behind a
  // whole number, and its words for what is not finite.
  void Real(double d) {
    if (!std::isfinite(d)) {
      out_ += std::isnan(d) ? "null" : d < 0 ? "-1e+9999" : "1e+9999";
      return;
    }
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 17);
    const std::string_view s(buf, std::size_t(r.ptr - buf));
    out_ += s;
    // Keeps the type across a round trip: 5.0 prints as "5", which would be read back as an
    // integer, so it becomes "5.0". "1e+20" is read as a double already.
    if (s.find('.') == s.npos && s.find('e') == s.npos) out_ += ".0";
  }

  // Text without anything to escape is copied; other text is escaped by the
  // library itself, so every escape stays the one it has always written.
  void Quoted(const char* b, const char* e) {
    if (!NeedsEscape(b, e)) {
      out_ += '"';
      out_.append(b, e);
      out_ += '"';
      return;
    }
    std::string one = Json::FastWriter().write(Json::Value(b, e));
    // FastWriter ends its output with a line break, which must not land in the middle of the
    // document.
    if (!one.empty() && one.back() == '\n') one.pop_back();
    out_ += one;
  }

  std::string& out_;
};

}  // namespace

bool ParsePlainJson(std::string_view text, Json::Value& out) {
  PlainParser parser(text);
  return parser.Document(out);
}

std::string WriteCompactJson(const Json::Value& value) {
  std::string out;
  CompactWriter(out).Value(value);
  out += '\n';
  return out;
}

}  // namespace vp
