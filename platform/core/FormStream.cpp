// Form descriptions as text, from top to bottom: the FormValue factories;
// the Parser, which turns a whole text into a tree of objects before
// anything is set; ReaderFiler and WriterFiler, the filers that
// DefineProperties sees while reading and writing; ComponentStreamer, which
// applies a tree to a component (finding or creating children, setting
// properties) and writes one back; and the public calls with the form
// resource source at the end.
#include "platform/core/FormStream.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>

#include "platform/core/Streams.h"
#include "platform/core/SysUtils.h"

namespace qorv::platform {

// Each factory sets the kind and only the field that kind uses; other fields keep the values of a
// default FormValue, so readers switch on kind before reading a field.
FormValue FormValue::Integer(std::int64_t v) {
  FormValue f;
  f.kind = Kind::Integer;
  f.integer = v;
  return f;
}
FormValue FormValue::Float(double v) {
  FormValue f;
  f.kind = Kind::Float;
  f.number = v;
  return f;
}
FormValue FormValue::String(std::string v) {
  FormValue f;
  f.kind = Kind::String;
  f.text = std::move(v);
  return f;
}
FormValue FormValue::Identifier(std::string v) {
  FormValue f;
  f.kind = Kind::Identifier;
  f.text = std::move(v);
  return f;
}
FormValue FormValue::Set(std::vector<std::string> v) {
  FormValue f;
  f.kind = Kind::Set;
  f.members = std::move(v);
  return f;
}
FormValue FormValue::List(std::vector<FormValue> v) {
  FormValue f;
  f.kind = Kind::List;
  f.items = std::move(v);
  return f;
}
// Raw bytes go in text, the same field String and Identifier use; only kind tells them apart, and
// valueText writes Binary as hexadecimal in braces rather than quoted.
FormValue FormValue::Binary(std::string bytes) {
  FormValue f;
  f.kind = Kind::Binary;
  f.text = std::move(bytes);
  return f;
}

namespace {

// One "Name = value" line of the text; line is where the name began, kept so errors raised while
// assigning, after parsing, can still cite it.
struct FormProperty {
  std::string name;
  FormValue value;
  int line = 0;
};

// One "object ... end" block; name stays empty when the header gives only a class, and children
// keep the text's order, which is the order readChild finds or creates them.
struct FormObject {
  std::string name;
  std::string className;
  int line = 0;
  std::vector<FormProperty> properties;
  std::vector<FormObject> children;
};

// ---------------------------------------------------------------------------
// The parser turns the whole text into a tree before anything is set, so a
// malformed text changes no component.

class Parser {
public:
  // A leading UTF-8 byte order mark is skipped so that the first token is "object".
  explicit Parser(std::string_view text) : s_(text) {
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
  }

  // The whole text must be exactly one object; anything but blanks after its final "end" is an
  // error, so two descriptions joined together are rejected.
  FormObject parseRoot() {
    skipBlanks();
    FormObject root = parseObject();
    skipBlanks();
    if (pos_ < s_.size()) fail("text after the final end");
    return root;
  }

private:
  [[noreturn]] void fail(const std::string& what) const {
    throw EParserError(Format("Line %d: %s", {line_, what}));
  }

  bool atEnd() const { return pos_ >= s_.size(); }
  char peek() const { return atEnd() ? '\0' : s_[pos_]; }

  // Every byte up to and including space counts as blank, so tabs, carriage returns and other
  // control bytes are skipped too; only '\n' advances the line count, so CRLF text counts each
  // line once.
  void skipBlanks() {
    while (!atEnd() && static_cast<unsigned char>(s_[pos_]) <= ' ') {
      if (s_[pos_] == '\n') ++line_;
      ++pos_;
    }
  }

  static bool identStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
  static bool identChar(char c) { return identStart(c) || (c >= '0' && c <= '9'); }

  // With dotted set, a '.' is taken only when a letter or underscore follows it, so "Font.Size" is
  // one name, "Font." stops before the dot and "a.1" stops after "a".
  std::string identifier(bool dotted) {
    if (!identStart(peek())) fail("identifier expected");
    std::size_t start = pos_;
    while (!atEnd() && (identChar(s_[pos_]) || (dotted && s_[pos_] == '.' && pos_ + 1 < s_.size() &&
                                                 identStart(s_[pos_ + 1]))))
      ++pos_;
    return std::string(s_.substr(start, pos_ - start));
  }

  // Blanks before the character are skipped, but not those after it.
  void expect(char c, const char* what) {
    skipBlanks();
    if (peek() != c) fail(std::string(what) + " expected");
    ++pos_;
  }

  // Each nested object and each nested list costs a frame of the parser;
  // a description from a file or the network must not choose how many.
  static constexpr int kMaxDepth = 256;

  // Counts one level of nesting for as long as it lives.
  class Nesting {
  public:
    // The count is raised before the check; at level 257 fail throws from the constructor and the
    // whole parse ends. Objects and lists share the one count, so 200 nested objects leave room
    // for 56 nested lists.
    explicit Nesting(Parser& parser, const char* what) : parser_(parser) {
      if (++parser_.depth_ > kMaxDepth) parser_.fail(std::string(what) + " nested too deeply");
    }
    ~Nesting() { --parser_.depth_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

  private:
    Parser& parser_;
  };

  // "object Button1: TButton" sets name and class, "object TButton" only the class; keywords match
  // in any letter case. Properties and child objects then follow in any mix until "end", and
  // running out of text first is an error.
  FormObject parseObject() {
    Nesting nesting(*this, "objects");
    FormObject obj;
    obj.line = line_;
    // When the next character cannot start an identifier the keyword is empty, so the error reads
    // "object expected" rather than "identifier expected".
    std::string keyword = identStart(peek()) ? identifier(false) : std::string();
    if (!SameText(keyword, "object")) fail("object expected");
    skipBlanks();
    std::string first = identifier(false);
    skipBlanks();
    if (peek() == ':') {
      ++pos_;
      skipBlanks();
      obj.name = first;
      obj.className = identifier(false);
    } else {
      obj.className = first;
    }
    for (;;) {
      skipBlanks();
      if (atEnd()) fail("end expected");
      int line = line_;
      // The word is read with dots allowed so property paths such as "Font.Color" arrive whole;
      // for "object", pos_ is rewound so the nested parseObject reads its own keyword and counts
      // its own depth.
      std::size_t save = pos_;
      std::string word = identifier(true);
      if (SameText(word, "end")) return obj;
      if (SameText(word, "object")) {
        pos_ = save;
        obj.children.push_back(parseObject());
        continue;
      }
      expect('=', "'='");
      skipBlanks();
      FormProperty p;
      p.name = word;
      p.line = line;
      p.value = parseValue();
      obj.properties.push_back(std::move(p));
    }
  }

  // The first character picks the kind: quote or '#' a string, '-' or digit a number, '$' a
  // hexadecimal integer, '[' a set, '(' a list, '{' binary, a letter a dotted identifier such as
  // True or a method name.
  FormValue parseValue() {
    char c = peek();
    if (c == '\'' || c == '#') return FormValue::String(parseString());
    if (c == '-' || (c >= '0' && c <= '9')) return parseNumber();
    // The digits are read as unsigned 64-bit and cast, so "$FFFFFFFFFFFFFFFF" gives -1; a value
    // needing more than 16 digits overflows and fails.
    if (c == '$') {
      ++pos_;
      std::size_t start = pos_;
      while (!atEnd() && std::isxdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
      std::uint64_t v = 0;
      auto r = std::from_chars(s_.data() + start, s_.data() + pos_, v, 16);
      if (start == pos_ || r.ec != std::errc()) fail("hexadecimal number expected");
      return FormValue::Integer(static_cast<std::int64_t>(v));
    }
    // Members are bare identifiers separated by commas; "[]" is the empty set, and "[a,]" fails
    // because an identifier must follow each comma.
    if (c == '[') {
      ++pos_;
      std::vector<std::string> members;
      skipBlanks();
      if (peek() == ']') {
        ++pos_;
        return FormValue::Set(members);
      }
      for (;;) {
        skipBlanks();
        members.push_back(identifier(false));
        skipBlanks();
        if (peek() == ',') {
          ++pos_;
          continue;
        }
        if (peek() == ']') {
          ++pos_;
          return FormValue::Set(members);
        }
        fail("',' or ']' expected");
      }
    }
    // Items follow one another separated only by blanks, with no commas; any value may be an item,
    // and each nested list counts toward kMaxDepth.
    if (c == '(') {
      Nesting nesting(*this, "lists");
      ++pos_;
      FormValue list = FormValue::List();
      for (;;) {
        skipBlanks();
        if (atEnd()) fail("')' expected");
        if (peek() == ')') {
          ++pos_;
          return list;
        }
        list.items.push_back(parseValue());
      }
    }
    // Digits may be split by any blanks, newlines included, which still advance the line count;
    // each pair makes one byte, high digit first, so "{0A ff}" gives bytes 10 and 255.
    if (c == '{') {
      ++pos_;
      std::string bytes;
      int high = -1;
      for (;;) {
        if (atEnd()) fail("'}' expected");
        char h = s_[pos_++];
        if (h == '}') break;
        if (h == '\n') ++line_;
        if (static_cast<unsigned char>(h) <= ' ') continue;
        int d = std::isdigit(static_cast<unsigned char>(h)) ? h - '0'
                : (h >= 'a' && h <= 'f')                     ? h - 'a' + 10
                : (h >= 'A' && h <= 'F')                     ? h - 'A' + 10
                                                             : -1;
        if (d < 0) fail("hexadecimal digit expected in binary data");
        if (high < 0) {
          high = d;
        } else {
          bytes += static_cast<char>(high * 16 + d);
          high = -1;
        }
      }
      if (high >= 0) fail("odd number of hexadecimal digits in binary data");
      return FormValue::Binary(std::move(bytes));
    }
    if (identStart(c)) return FormValue::Identifier(identifier(true));
    fail("property value expected");
  }

  // A number is a float only with a point followed by a digit, or an exponent: "12" is Integer,
  // "12.5" and "1e3" are Float, and in "12." the point is left for the next token to trip over.
  FormValue parseNumber() {
    std::size_t start = pos_;
    if (peek() == '-') ++pos_;
    if (!std::isdigit(static_cast<unsigned char>(peek()))) fail("number expected");
    bool isFloat = false;
    while (std::isdigit(static_cast<unsigned char>(peek()))) ++pos_;
    if (peek() == '.' && pos_ + 1 < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_ + 1]))) {
      isFloat = true;
      ++pos_;
      while (std::isdigit(static_cast<unsigned char>(peek()))) ++pos_;
    }
    if (peek() == 'e' || peek() == 'E') {
      isFloat = true;
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (!std::isdigit(static_cast<unsigned char>(peek()))) fail("exponent expected");
      while (std::isdigit(static_cast<unsigned char>(peek()))) ++pos_;
    }
    // from_chars must consume exactly the scanned span; an integer beyond the int64 range, such as
    // 9223372036854775808, fails with "integer out of range".
    const char* b = s_.data() + start;
    const char* e = s_.data() + pos_;
    if (isFloat) {
      double v = 0;
      auto r = std::from_chars(b, e, v);
      if (r.ec != std::errc() || r.ptr != e) fail("invalid floating number");
      return FormValue::Float(v);
    }
    std::int64_t v = 0;
    auto r = std::from_chars(b, e, v);
    if (r.ec != std::errc() || r.ptr != e) fail("integer out of range");
    return FormValue::Integer(v);
  }

  // A string is a run of pieces, quoted text or #codes, that either touch ('a'#13'b') or are
  // joined by '+'. Inside quotes a doubled quote stands for one, and a line break is an error, so
  // long text must be split with '+'.
  std::string parseString() {
    std::string out;
    for (;;) {
      char c = peek();
      if (c == '\'') {
        ++pos_;
        for (;;) {
          if (atEnd() || s_[pos_] == '\n' || s_[pos_] == '\r') fail("unterminated string");
          char ch = s_[pos_++];
          if (ch == '\'') {
            if (peek() == '\'') {
              out += '\'';
              ++pos_;
              continue;
            }
            break;
          }
          out += ch;
        }
      } else if (c == '#') {
        ++pos_;
        std::size_t start = pos_;
        int base = 10;
        if (peek() == '$') {
          base = 16;
          start = ++pos_;
        }
        while (!atEnd() && (base == 16 ? std::isxdigit(static_cast<unsigned char>(s_[pos_]))
                                       : std::isdigit(static_cast<unsigned char>(s_[pos_]))))
          ++pos_;
        unsigned code = 0;
        auto r = std::from_chars(s_.data() + start, s_.data() + pos_, code, base);
        // Codes are decimal, or hexadecimal after '$' as in #$0A; an empty digit run or a code
        // above U+10FFFF fails. Larger codes pass through UTF-16 first: 0x1F600 becomes D83D DE00,
        // then UTF-8.
        if (start == pos_ || r.ec != std::errc() || code > 0x10FFFF) fail("character code expected after #");
        // Codes up to 255 are bytes; larger ones are characters, kept as UTF-8.
        if (code < 256) out += static_cast<char>(code);
        else out += WideToUTF8(code < 0x10000 ? std::u16string(1, static_cast<char16_t>(code))
                                              : std::u16string{static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)),
                                                               static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF))});
      } else {
        // A "+" joins the next piece, also on the next line.
        std::size_t save = pos_;
        // Blanks are skipped only to look for '+'; without one, pos_ and line_ are both restored
        // so the caller's next token and its line number come out as before.
        int saveLine = line_;
        skipBlanks();
        if (peek() == '+') {
          ++pos_;
          skipBlanks();
          if (peek() != '\'' && peek() != '#') fail("string expected after '+'");
          continue;
        }
        pos_ = save;
        line_ = saveLine;
        return out;
      }
    }
  }

  // A view only: the text given to the constructor must outlive the Parser, as it does in read,
  // where the Parser is a temporary.
  std::string_view s_;
  std::size_t pos_ = 0;
  int line_ = 1;
  // The number of objects and lists open at the current position, kept by Nesting.
  int depth_ = 0;
};

// Error messages name a component by its Name, or by its class when it has none.
std::string displayName(const TComponent& c) { return c.Name().empty() ? c.ClassName() : c.Name(); }

// Given to DefineProperties for one property of the text; only the first definition whose name
// matches, ignoring case, receives the value, and handled tells assign to skip the published
// properties. Name and value are held by reference and must outlive the filer.
class ReaderFiler : public TFiler {
public:
  ReaderFiler(const std::string& name, const FormValue& value) : name_(name), value_(value) {}
  bool handled() const { return handled_; }

  void DefineProperty(const std::string& Name, const std::function<void(const FormValue&)>& ReadData,
                      const std::function<FormValue()>&, bool) override {
    if (handled_ || !SameText(Name, name_)) return;
    handled_ = true;
    if (ReadData) ReadData(value_);
  }

  // A matching binary property accepts only a braced value; the bytes are copied into a memory
  // stream rewound to position 0 before the reader gets it.
  void DefineBinaryProperty(const std::string& Name, const std::function<void(TStream&)>& ReadData,
                            const std::function<void(TStream&)>&, bool) override {
    if (handled_ || !SameText(Name, name_)) return;
    handled_ = true;
    if (value_.kind != FormValue::Kind::Binary) throw EReadError("binary data in braces expected");
    TMemoryStream data;
    data.WriteBuffer(value_.text.data(), static_cast<std::int32_t>(value_.text.size()));
    data.SetPosition(0);
    if (ReadData) ReadData(data);
  }

private:
  const std::string& name_;
  const FormValue& value_;
  bool handled_ = false;
};

// ---------------------------------------------------------------------------
// Writing

std::string indent(int level) { return std::string(static_cast<std::size_t>(level) * 2, ' '); }

// Printable runs go inside quotes with quotes doubled, while bytes below 32 and 127 go outside as
// #n, so "it's" plus a newline becomes 'it''s'#10. Bytes from 128 up stay quoted as they are, so
// UTF-8 text passes through unchanged.
std::string quote(const std::string& s) {
  if (s.empty()) return "''";
  std::string out;
  bool inQuote = false;
  for (char ch : s) {
    auto u = static_cast<unsigned char>(ch);
    if (u < 32 || u == 127) {
      if (inQuote) {
        out += '\'';
        inQuote = false;
      }
      out += "#" + std::to_string(u);
    } else {
      if (!inQuote) {
        out += '\'';
        inQuote = true;
      }
      out += ch;
      if (ch == '\'') out += '\'';
    }
  }
  if (inQuote) out += '\'';
  return out;
}

// Infinities and NaN are written as 0.0, since the parser has no token for them. to_chars gives
// the shortest text that reads back as the same double; a whole number like 2 prints as "2" and
// gets ".0".
std::string floatText(double v) {
  if (!std::isfinite(v)) v = 0;
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
  // Keep it a floating number when read back.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// level is the indent of the line the value starts on; list items and binary rows start new lines
// one level deeper, and binary data is written 32 bytes, 64 digits, per row.
std::string valueText(const FormValue& v, int level) {
  switch (v.kind) {
    case FormValue::Kind::Integer:
      return std::to_string(v.integer);
    case FormValue::Kind::Float:
      return floatText(v.number);
    case FormValue::Kind::String:
      return quote(v.text);
    case FormValue::Kind::Identifier:
      return v.text;
    case FormValue::Kind::Set: {
      std::string out = "[";
      for (std::size_t i = 0; i < v.members.size(); ++i) out += (i ? ", " : "") + v.members[i];
      return out + "]";
    }
    case FormValue::Kind::List: {
      if (v.items.empty()) return "()";
      std::string out = "(";
      for (const FormValue& item : v.items) out += "\n" + indent(level + 1) + valueText(item, level + 1);
      return out + ")";
    }
    case FormValue::Kind::Binary: {
      static const char hex[] = "0123456789ABCDEF";
      std::string out = "{";
      for (std::size_t i = 0; i < v.text.size(); ++i) {
        if (i % 32 == 0) out += "\n" + indent(level + 1);
        auto u = static_cast<unsigned char>(v.text[i]);
        out += hex[u >> 4];
        out += hex[u & 15];
      }
      return out + "}";
    }
  }
  return {};
}

// Collects what DefineProperties defines while writing: each property that has data becomes a
// "Name = value" line at the current indent with the same dotted prefix, after the published ones;
// binary data is gathered from a fresh memory stream.
class WriterFiler : public TFiler {
public:
  WriterFiler(std::string& out, const std::string& prefix, int level) : out_(out), prefix_(prefix), level_(level) {}

  void DefineProperty(const std::string& Name, const std::function<void(const FormValue&)>&,
                      const std::function<FormValue()>& WriteData, bool HasData) override {
    if (!HasData || !WriteData) return;
    line(Name, WriteData());
  }

  void DefineBinaryProperty(const std::string& Name, const std::function<void(TStream&)>&,
                            const std::function<void(TStream&)>& WriteData, bool HasData) override {
    if (!HasData || !WriteData) return;
    TMemoryStream data;
    WriteData(data);
    line(Name, FormValue::Binary(std::string(reinterpret_cast<const char*>(data.Memory()),
                                             static_cast<std::size_t>(data.Size()))));
  }

private:
  void line(const std::string& name, const FormValue& v) {
    out_ += indent(level_) + prefix_ + name + " = " + valueText(v, level_) + "\n";
  }
  std::string& out_;
  const std::string& prefix_;
  int level_;
};

}  // namespace

// ---------------------------------------------------------------------------
// The streamer reaches the component internals that loading and writing
// manage (state flags, DefineProperties).

class ComponentStreamer {
public:
  // Serves one read or one write: created_, touched_ and loaded_ are never cleared, which is why
  // the public calls make a new streamer each time.
  explicit ComponentStreamer(TComponent& root) : root_(root) {}

  // The whole text is parsed first, so a syntax error changes nothing; then the top class must
  // match the root's class, ignoring case. On any later exception, created components are freed
  // and flags cleared, but properties already set stay set.
  void read(std::string_view text) {
    FormObject top = Parser(text).parseRoot();
    if (!SameText(top.className, root_.ClassName()))
      throw EReadError(Format("Line %d: the description is of a %s, not of a %s",
                              {top.line, top.className, root_.ClassName()}));
    try {
      touch(root_);
      if (!top.name.empty()) {
        try {
          root_.SetName(top.name);
        } catch (Exception& e) {
          e.SetMessage(Format("Line %d: %s", {top.line, e.Message()}));
          throw;
        }
      }
      readProperties(root_, top);
      // csReading is dropped once an object's own properties are set, before its children are
      // read; csLoading stays on.
      root_.state_.Exclude(csReading);
      for (const FormObject& child : top.children) readChild(root_, child);
    } catch (...) {
      rollBack();
      throw;
    }
    // Loaded runs only after every object was read: children in the order read, parents before
    // their children, the root last.
    for (TComponent* c : loaded_) c->Loaded();
    root_.Loaded();
  }

  std::string write() {
    std::string out;
    writeComponent(root_, 0, out);
    return out;
  }

private:
  // Records each component whose flags were raised, so rollBack can clear them and readChild can
  // spot a name used twice.
  void touch(TComponent& c) {
    c.state_.Include(csLoading);
    c.state_.Include(csReading);
    touched_.push_back(&c);
  }

  // Created components are freed newest first and removed from touched_ before the flag loop, so
  // that loop never reaches a freed component; components that already existed only get their
  // flags cleared.
  void rollBack() {
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
      touched_.erase(std::remove(touched_.begin(), touched_.end(), *it), touched_.end());
      (*it)->Free();
    }
    for (TComponent* c : touched_) {
      c->state_.Exclude(csLoading);
      c->state_.Exclude(csReading);
    }
  }

  // The name is looked up among all components the root owns, not only under enclosing, so an
  // existing component anywhere is taken and given enclosing as parent. A missing one is created
  // with the root as owner and named; errors here get the object's line.
  void readChild(TComponent& enclosing, const FormObject& obj) {
    auto context = [&](Exception& e) { e.SetMessage(Format("Line %d: %s", {obj.line, e.Message()})); };
    TComponent* c = nullptr;
    try {
      c = root_.FindComponent(obj.name);
      // One name twice would merge two objects into one component.
      if (c && std::find(touched_.begin(), touched_.end(), c) != touched_.end())
        throw EReadError(Format("%s appears twice in the description", {obj.name}));
      if (c) {
        // GetClass may return null for a name that is not registered; then only an exact
        // class-name match lets the existing component be used.
        const TClassInfo* named = GetClass(obj.className);
        if (!SameText(c->ClassName(), obj.className) && !(named && c->InheritsFrom(*named)))
          throw EReadError(Format("%s is a %s, not a %s", {obj.name, c->ClassName(), obj.className}));
      } else {
        const TClassInfo& info = FindClass(obj.className);
        // A class registered without a Create function can be found by name but never created from
        // a text.
        if (!info.Create) throw EReadError("Class " + info.Name + " cannot be created by a form description");
        c = info.Create(&root_);
        created_.push_back(c);
        c->SetName(obj.name);
      }
    } catch (Exception& e) {
      context(e);
      throw;
    }
    touch(*c);
    // The parent is set before the properties are read, and the child joins loaded_ before its own
    // children, which gives Loaded its parent-first order.
    c->SetParentComponent(&enclosing);
    readProperties(*c, obj);
    c->state_.Exclude(csReading);
    loaded_.push_back(c);
    for (const FormObject& child : obj.children) readChild(*c, child);
  }

  // Properties are set in text order and the first failure stops the read; its message gets "Line
  // n: Error reading Name.Prop: " in front, and a standard exception is turned into an EReadError
  // with that text.
  void readProperties(TComponent& c, const FormObject& obj) {
    for (const FormProperty& p : obj.properties) {
      std::string where = Format("Line %d: Error reading %s.%s: ", {p.line, displayName(c), p.name});
      try {
        assign(c, p.name, p.value);
      } catch (Exception& e) {
        e.SetMessage(where + e.Message());
        throw;
      } catch (std::exception& e) {
        throw EReadError(where + e.what());
      }
    }
  }

  // A dotted path walks through published object properties, each of which must exist and hold an
  // object: "Font.Style" sets Style on the object Font returns. The last part goes to
  // DefineProperties first, and only unhandled names reach the published properties.
  void assign(TPersistent& instance, const std::string& path, const FormValue& value) {
    TPersistent* target = &instance;
    std::size_t start = 0;
    std::size_t dot;
    while ((dot = path.find('.', start)) != std::string::npos) {
      std::string part = path.substr(start, dot - start);
      const PropInfo* p = target->ClassInfo().FindProperty(part);
      if (!p) throw EReadError("Property " + part + " does not exist");
      if (p->Kind != TPropKind::Class) throw EReadError("Property " + part + " is not an object");
      TPersistent* next = p->GetObject(*target);
      if (!next) throw EReadError("Property " + part + " holds no object");
      target = next;
      start = dot + 1;
    }
    std::string name = path.substr(start);

    ReaderFiler filer(name, value);
    target->DefineProperties(filer);
    if (filer.handled()) return;

    const PropInfo* p = target->ClassInfo().FindProperty(name);
    if (!p) throw EReadError("Property " + name + " does not exist");
    auto invalid = [&](const std::string& expected) -> void {
      throw EReadError("Invalid property value: " + expected + " expected");
    };
    using K = FormValue::Kind;
    // The value's kind must fit the property: Integer needs an integer; Boolean True or False in
    // any case; Float an integer or float; String quoted text. Set members need ordinals 0 to 63,
    // so [a, c] with ordinals 0 and 2 stores 5.
    switch (p->Kind) {
      case TPropKind::Integer:
        if (value.kind != K::Integer) invalid("an integer");
        p->SetOrd(*target, value.integer);
        break;
      case TPropKind::Boolean:
        if (value.kind != K::Identifier || !(SameText(value.text, "True") || SameText(value.text, "False")))
          invalid("True or False");
        p->SetOrd(*target, SameText(value.text, "True") ? 1 : 0);
        break;
      case TPropKind::Enumeration: {
        if (value.kind != K::Identifier) invalid("a member of " + p->Enum->Name);
        std::int64_t n = GetEnumValue(*p->Enum, value.text);
        if (n < 0) throw EReadError("Invalid property value: " + value.text + " is not a member of " + p->Enum->Name);
        p->SetOrd(*target, n);
        break;
      }
      case TPropKind::Set: {
        if (value.kind != K::Set) invalid("a set of " + p->Enum->Name);
        std::uint64_t bits = 0;
        for (const std::string& m : value.members) {
          std::int64_t n = GetEnumValue(*p->Enum, m);
          if (n < 0 || n > 63) throw EReadError("Invalid property value: " + m + " is not a member of " + p->Enum->Name);
          bits |= std::uint64_t{1} << n;
        }
        p->SetOrd(*target, static_cast<std::int64_t>(bits));
        break;
      }
      case TPropKind::Float:
        if (value.kind == K::Integer) p->SetFloat(*target, static_cast<double>(value.integer));
        else if (value.kind == K::Float) p->SetFloat(*target, value.number);
        else invalid("a number");
        break;
      case TPropKind::String:
        if (value.kind != K::String) invalid("a quoted string");
        p->SetStr(*target, value.text);
        break;
      case TPropKind::Class:
        throw EReadError("Property " + name + " is an object; its properties are written as " + name + ".<name>");
      // The method is looked up in the root's class, not the target's, must have the event's
      // signature, and is bound to the root instance.
      case TPropKind::Event: {
        if (value.kind != K::Identifier) invalid("a method name");
        const MethodEntry* m = root_.ClassInfo().FindMethod(value.text);
        if (!m) throw EReadError("Method " + value.text + " not found in " + root_.ClassName());
        if (*m->Signature != *p->EventSignature)
          throw EReadError("Method " + value.text + " does not match the parameters of " + name);
        p->SetMethod(*target, &root_, m->Bind(root_), m->Name);
        break;
      }
    }
  }

  // The header is "object Name: Class", or "object Class" when unnamed. csWriting is on only while
  // the component's own properties are written and is cleared on an exception too; children follow
  // one level deeper.
  void writeComponent(TComponent& c, int level, std::string& out) {
    out += indent(level) + "object " + (c.Name().empty() ? c.ClassName() : c.Name() + ": " + c.ClassName()) + "\n";
    c.state_.Include(csWriting);
    try {
      writeProperties(c, "", level + 1, out);
    } catch (...) {
      c.state_.Exclude(csWriting);
      throw;
    }
    c.state_.Exclude(csWriting);
    c.GetChildren([&](TComponent* child) { writeComponent(*child, level + 1, out); }, &root_);
    out += indent(level) + "end\n";
  }

  // Published properties go out in the order ClassInfo gives them, skipping those not stored or
  // equal to their default; nested objects that are not components are written inline with a
  // dotted prefix, and DefineProperties data comes last.
  void writeProperties(TPersistent& obj, const std::string& prefix, int level, std::string& out) {
    const TClassInfo& info = obj.ClassInfo();
    for (const PropInfo* p : info.Properties()) {
      // A class that publishes a name again replaces the ancestor's entry.
      if (info.FindProperty(p->Name) != p) continue;
      if (!p->Stored.IsStored(obj)) continue;
      FormValue v;
      switch (p->Kind) {
        case TPropKind::Integer:
        case TPropKind::Boolean:
        case TPropKind::Enumeration:
        case TPropKind::Set: {
          std::int64_t n = p->GetOrd(obj);
          // Only a declared default is compared; a property without DefaultOrd is written whatever
          // its value.
          if (p->DefaultOrd && *p->DefaultOrd == n) continue;
          if (p->Kind == TPropKind::Integer) {
            v = FormValue::Integer(n);
          } else if (p->Kind == TPropKind::Boolean) {
            v = FormValue::Identifier(n ? "True" : "False");
          } else if (p->Kind == TPropKind::Enumeration) {
            // An ordinal that names no member stops the write with an EWriteError instead of
            // writing a value that could not be read back.
            std::string member = GetEnumName(*p->Enum, n);
            if (member.empty())
              throw EWriteError(Format("%s has the value %d, which %s does not name", {p->Name, n, p->Enum->Name}));
            v = FormValue::Identifier(member);
          } else {
            std::vector<std::string> members;
            auto bits = static_cast<std::uint64_t>(n);
            // Each set bit i becomes the member with ordinal i, lowest first, so bits 5 give [a,
            // c] when a and c have ordinals 0 and 2.
            for (unsigned i = 0; i < 64; ++i) {
              if (!(bits & (std::uint64_t{1} << i))) continue;
              std::string member = GetEnumName(*p->Enum, i);
              if (member.empty())
                throw EWriteError(Format("%s holds the element %d, which %s does not name", {p->Name, i, p->Enum->Name}));
              members.push_back(member);
            }
            v = FormValue::Set(std::move(members));
          }
          break;
        }
        case TPropKind::Float: {
          double d = p->GetFloat(obj);
          if (p->DefaultFloat && *p->DefaultFloat == d) continue;
          v = FormValue::Float(d);
          break;
        }
        case TPropKind::String: {
          std::string s = p->GetStr(obj);
          if (p->DefaultStr && *p->DefaultStr == s) continue;
          v = FormValue::String(std::move(s));
          break;
        }
        case TPropKind::Class: {
          TPersistent* nested = p->GetObject(obj);
          // References to other components are not written.
          if (nested && !dynamic_cast<TComponent*>(nested)) writeProperties(*nested, prefix + p->Name + ".", level, out);
          continue;
        }
        case TPropKind::Event: {
          std::string method = p->GetMethodName(obj);
          if (method.empty()) continue;
          v = FormValue::Identifier(method);
          break;
        }
      }
      out += indent(level) + prefix + p->Name + " = " + valueText(v, level) + "\n";
    }
    WriterFiler filer(out, prefix, level);
    obj.DefineProperties(filer);
  }

  TComponent& root_;
  // Components this read made; rollBack frees them on failure.
  std::vector<TComponent*> created_;
  // Every component that got csLoading and csReading in this read.
  std::vector<TComponent*> touched_;
  // Children read in order, for the Loaded calls at the end.
  std::vector<TComponent*> loaded_;
};

void ReadComponentFromText(std::string_view text, TComponent& root) { ComponentStreamer(root).read(text); }

std::string WriteComponentToText(TComponent& root) { return ComponentStreamer(root).write(); }

namespace {
// Guards the source; ReadComponentResource copies it under the lock and calls the copy outside it,
// so another thread may replace the source meanwhile.
std::mutex sourceLock;
FormResourceSource& source() {
  static FormResourceSource s;
  return s;
}
}  // namespace

void SetFormResourceSource(FormResourceSource s) {
  std::lock_guard<std::mutex> guard(sourceLock);
  source() = std::move(s);
}

// Returns false without touching the root when no source is set or the source does not supply the
// name; errors in the text still throw.
bool ReadComponentResource(const std::string& name, TComponent& root) {
  FormResourceSource s;
  {
    std::lock_guard<std::mutex> guard(sourceLock);
    s = source();
  }
  std::string text;
  if (!s || !s(name, text)) return false;
  ReadComponentFromText(text, root);
  return true;
}

}  // namespace qorv::platform
