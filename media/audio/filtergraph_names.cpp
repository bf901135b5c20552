/*
 * Reads a filtergraph text in one pass from left to right and collects its filter names, chain
 * count and label count. Read() splits chains, ReadChain() splits filters, and Token() undoes
 * quotes and escapes for both names and options. For "volume=2,aecho" the result is the names
 * volume and aecho, one chain and no labels.
 */
#include "media/audio/filtergraph_names.h"

#include <cstring>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

class OutlineReader {
 public:
  OutlineReader(const std::string& text, FiltergraphOutline& outline, std::string& error)
      : text_(text), outline_(outline), error_(error) {}

  bool Read() {
    // This also keeps out the NUL character, which strchr() in Token() would otherwise match as a
    // stop.
    for (unsigned char c : text_) {
      if ((c < 0x20 && c != '\t') || c == 0x7f) return Fail("The filter text holds a control character.");
    }
    for (;;) {
      // Counted before reading, so empty text or a trailing ';' starts a chain with no name, which
      // is refused.
      ++outline_.chains;
      if (!ReadChain()) return false;
      if (AtEnd()) return true;
      if (text_[pos_] != ';') return Fail(std::string("Unexpected \"") + text_[pos_] + "\" in the filter text.");
      ++pos_;
    }
  }

 private:
  bool AtEnd() const { return pos_ >= text_.size(); }
  bool At(char c) const { return !AtEnd() && text_[pos_] == c; }
  void SkipBlanks() {
    while (!AtEnd() && IsBlank(text_[pos_])) ++pos_;
  }
  bool Fail(const char* why) { return Fail(std::string(why)); }
  bool Fail(std::string why) {
    error_ = std::move(why);
    return false;
  }

  // One token up to an unquoted, unescaped character of stops. Quotes and
  // escapes are removed; blanks around it are dropped unless quoted or escaped.
  bool Token(const char* stops, std::string& out) {
    SkipBlanks();
    out.clear();
    // For an escaped blank followed by a plain one, only the plain one is trimmed.
    std::size_t kept = 0;  // the trailing-blank trim stops here
    while (!AtEnd() && !std::strchr(stops, text_[pos_])) {
      const char c = text_[pos_++];
      if (c == '\\') {
        if (AtEnd()) return Fail("The filter text ends in a lone backslash.");
        out += text_[pos_++];
        kept = out.size();
      } else if (c == '\'') {
        // Between quotes a backslash is an ordinary character, so the next quote always closes.
        const std::size_t close = text_.find('\'', pos_);
        if (close == std::string::npos) return Fail("A quote in the filter text is not closed.");
        out.append(text_, pos_, close - pos_);
        pos_ = close + 1;
        kept = out.size();
      } else {
        out += c;
      }
    }
    while (out.size() > kept && IsBlank(out.back())) out.pop_back();
    return true;
  }

  bool Labels() {
    std::string label;
    for (SkipBlanks(); At('['); SkipBlanks()) {
      ++pos_;
      if (!Token("]", label)) return false;
      if (!At(']')) return Fail("A link label in the filter text is not closed.");
      ++pos_;
      if (label.empty()) return Fail("A link label in the filter text is empty.");
      ++outline_.labels;
    }
    return true;
  }

  bool ReadChain() {
    std::string token;
    for (;;) {
      if (!Labels()) return false;
      if (!Token("=,;[]", token)) return false;
      // "volume@a" gives "volume", so an instance name cannot hide which filter is used.
      const std::string name = token.substr(0, token.find('@'));
      if (name.empty()) return Fail("A filter in the filter text has no name.");
      outline_.names.push_back(name);
      if (At('=')) {
        ++pos_;
        // '=' is not a stop here, because options contain it themselves, as in "f=100:g=3".
        if (!Token("[],;", token)) return false;
      }
      if (!Labels()) return false;
      if (!At(',')) return true;
      ++pos_;
    }
  }

  const std::string& text_;
  FiltergraphOutline& outline_;
  std::string& error_;
  std::size_t pos_ = 0;
};

}  // namespace

bool ReadFiltergraphOutline(const std::string& text, FiltergraphOutline& outline, std::string& error) {
  // Starts from an empty outline, so one can be reused. After a refusal it may hold the names read
  // so far.
  outline = FiltergraphOutline{};
  return OutlineReader(text, outline, error).Read();
}
