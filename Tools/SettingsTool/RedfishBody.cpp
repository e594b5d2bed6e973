// SPDX-License-Identifier: BSD-2-Clause-Patent
// A Redfish settings body read as a stream of JSON events: nothing is built
// but the list of changes, so that neither its size nor its nesting costs
// more than one pass, and every value is judged as it was written.
#include <map>
#include <unordered_set>

#include "Commands.h"
#include "Printable.h"
#include "Redfish.h"

namespace tool {

namespace {

constexpr size_t kBodyLimit = kRedfishBodyLimit;
constexpr size_t kMaxDepth = kRedfishBodyDepth;
// Enough to see what is wrong, as table lists them.
constexpr size_t kMaxProblems = 20;
// How much of a name or a value a message echoes.
constexpr size_t kShownName = 64;
constexpr size_t kShownValue = 40;

// What the registry says of an attribute.
struct Registered {
  const RecordField *Field;
  uint64_t Lower, Upper;
  bool ReadOnly;
};

const Registered *FindRegistered(const std::string &Name) {
  static const std::map<std::string, Registered> ByName = [] {
    std::map<std::string, Registered> Map;
    for (const auto &Entry : RedfishRegistry()["RegistryEntries"]["Attributes"]) {
      const std::string Name = Entry["AttributeName"].get<std::string>();
      Map[Name] = {FindRecordField(Name), Entry["LowerBound"].get<uint64_t>(), Entry["UpperBound"].get<uint64_t>(),
                   Entry["ReadOnly"].get<bool>()};
    }
    return Map;
  }();
  const auto It = ByName.find(Name);
  return It == ByName.end() || It->second.Field == nullptr ? nullptr : &It->second;
}

std::string ShownName(const std::string &Name) { return Printable(Name, kShownName) + SizeNote(Name, kShownName); }

class BodyReader : public nlohmann::json_sax<Json> {
 public:
  explicit BodyReader(std::string Source) : Source_(std::move(Source)) {}

  // Why the text is no settings body at all, or "".
  std::string NotABody;
  // Why it is no JSON, or "".
  std::string NotJson;
  std::vector<std::string> Problems;  // the first kMaxProblems
  size_t MoreProblems = 0;
  std::vector<FieldChange> Changes;
  bool SawAttributes = false;

  bool null() override { return Scalar("null", "null"); }
  bool boolean(bool Value) override { return Scalar(Value ? "true" : "false", "a boolean"); }
  bool string(string_t &Value) override {
    if (Depth() == 1 && Key_.back() == "AttributeRegistry" && Value == kRegistryId) {
      return true;
    }
    return Scalar(Quoted(Value, kShownValue) + SizeNote(Value, kShownValue), "a string");
  }
  bool number_integer(number_integer_t Value) override {
    // The lexer gives a signed integer only for a token with a minus.
    const std::string Shown = Value == 0 ? "-0" : std::to_string(Value);
    if (AtAttribute(Shown, "a number")) {
      Problem([&] {
        return Key() + ": " + Shown + (Value == 0 ? " is negative zero; write 0" : " is out of range" + Bounds());
      });
    }
    return !Stop_;
  }
  bool number_unsigned(number_unsigned_t Value) override {
    const std::string Shown = std::to_string(Value);
    if (AtAttribute(Shown, "a number")) {
      if (Value < Attribute_->Lower || Value > Attribute_->Upper) {
        Problem([&] { return Key() + ": " + Shown + " is out of range" + Bounds(); });
      } else {
        Changes.push_back({Attribute_->Field, Value, Attribute_->Field->Name + " in " + Source_});
      }
    }
    return !Stop_;
  }
  bool number_float(number_float_t, const string_t &Text) override {
    const std::string Shown = Printable(Text, kShownValue);
    if (AtAttribute(Shown, "a number")) {
      // An integer the lexer could not hold in 64 bits comes as a float.
      if (Text.find_first_of(".eE") == std::string::npos) {
        Problem(
            [&] { return Key() + ": " + Shown + (Text[0] == '-' ? " is out of range" : " is too large") + Bounds(); });
      } else {
        Problem([&] { return Key() + ": " + Shown + " is not an integer; the registry types it Integer"; });
      }
    }
    return !Stop_;
  }
  bool binary(binary_t &) override { return true; }  // JSON text has none

  bool start_object(std::size_t) override { return Open(true); }
  bool start_array(std::size_t) override { return Open(false); }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }
  bool key(string_t &Name) override {
    if (!Seen_.back().insert(Name).second) {
      Problem([&] { return ShownName(Name) + ": named more than once"; });
    }
    Key_.back() = Name;
    return true;
  }

  bool parse_error(std::size_t, const std::string &Token, const nlohmann::detail::exception &Error) override {
    // A number beyond a double (1e400) stops the reader: say whose it was.
    if (Error.id == 406) {
      const std::string Shown = Printable(Token, kShownValue);
      if (AtAttribute(Shown, "a number")) {
        Problem([&] { return Key() + ": " + Shown + " is not an integer; the registry types it Integer"; });
      } else if (!Stop_) {
        Problem([&] {
          return (InObject() ? ShownName(Key_.back()) + ": " : "") + Shown + " is a number too large to read";
        });
      }
      return false;
    }
    std::string Text = Error.what();
    if (const size_t End = Text.find("] "); Text.rfind("[json.exception.", 0) == 0 && End != std::string::npos) {
      Text = Text.substr(End + 2);
    }
    NotJson = Printable(Text, 200);
    return false;
  }

 private:
  size_t Depth() const { return Object_.size(); }
  bool InObject() const { return !Object_.empty() && Object_.back(); }
  std::string Key() const { return ShownName(Key_.back()); }
  std::string Bounds() const {
    return " (" + std::to_string(Attribute_->Lower) + " to " + std::to_string(Attribute_->Upper) + ")";
  }

  // Where a value stands. True when it is the value of an attribute the
  // registry knows (Attribute_ is then that attribute); every other place
  // is dealt with here: the body's own members, and names the registry
  // does not know, whose one problem is their name.
  bool AtAttribute(const std::string &Shown, const char *Kind) {
    if (Depth() == 0) {
      NotABody = std::string(kExpected) + ", not " + Kind;
      Stop_ = true;
      return false;
    }
    if (Depth() == 1 && Key_.back() == "Attributes") {
      NotABody = std::string(kExpected) + "; \"Attributes\" is " + Kind;
      Stop_ = true;
      return false;
    }
    if (Depth() == 1 && Key_.back() == "AttributeRegistry") {
      Problem([&] { return "AttributeRegistry: " + Shown + " is not " + kRegistryId; });
      return false;
    }
    if (Depth() != 2 || !InAttributes_) {
      return false;  // another member of the body, or inside a value
    }
    Attribute_ = FindRegistered(Key_.back());
    if (Attribute_ == nullptr) {
      Problem([&] { return Key() + ": no such attribute in registry " + kRegistryId; });
      return false;
    }
    if (Attribute_->ReadOnly) {
      Problem([&] { return Key() + ": read-only"; });
      return false;
    }
    return true;
  }

  bool Scalar(const std::string &Shown, const char *Kind) {
    if (AtAttribute(Shown, Kind)) {
      Problem([&] { return Key() + ": " + Shown + " is " + Kind + "; the registry types it Integer"; });
    }
    return !Stop_;
  }

  bool Open(bool Object) {
    if (Depth() >= kMaxDepth) {
      NotABody = "it nests deeper than a settings body does (" + std::to_string(kMaxDepth) +
                 " levels of objects and arrays at most)";
      return false;
    }
    if (Depth() == 0 && Object) {
      Push(Object);
      return true;
    }
    const bool Attributes = Object && Depth() == 1 && Key_.back() == "Attributes";
    if (Attributes) {
      SawAttributes = true;
    } else if (AtAttribute(Object ? "{...}" : "[...]", Object ? "an object" : "an array")) {
      Problem([&] {
        return Key() + ": " + (Object ? "{...} is an object" : "[...] is an array") + "; the registry types it Integer";
      });
    }
    if (Stop_) {
      return false;
    }
    Push(Object);
    InAttributes_ = InAttributes_ || Attributes;
    return true;
  }

  void Push(bool Object) {
    Object_.push_back(Object);
    Key_.emplace_back();
    Seen_.emplace_back();
  }

  bool Close() {
    Object_.pop_back();
    Key_.pop_back();
    Seen_.pop_back();
    if (Depth() < 2) {
      InAttributes_ = false;
    }
    return true;
  }

  // Make gives the problem's text; past the listed ones only the count
  // grows, so that a body of many bad names costs no text for each.
  template <typename Text>
  void Problem(const Text &Make) {
    if (Problems.size() < kMaxProblems) {
      Problems.push_back(Make());
    } else {
      MoreProblems++;
    }
  }

  static constexpr const char *kExpected = "expected an object with \"Attributes\": {...}";
  std::string Source_;                                 // the body as messages name it
  std::vector<bool> Object_;                           // the open containers, outermost first: object or array
  std::vector<std::string> Key_;                       // per container, the last name read in it
  std::vector<std::unordered_set<std::string>> Seen_;  // per container, every name read in it
  bool InAttributes_ = false;                          // the open container at depth 2 is the body's Attributes
  const Registered *Attribute_ = nullptr;
  bool Stop_ = false;
};

}  // namespace

std::vector<FieldChange> ParseRedfishBody(const std::string &Text, const std::string &Path) {
  const std::string Name = DisplayName(Path, false);
  // The parser takes a NUL for the end of its input; a body is its whole
  // file, and JSON text holds no NUL.
  const size_t Nul = Text.find('\0');
  if (Nul != std::string::npos) {
    throw ToolError(kExitBadInput,
                    Name + ": not JSON: a NUL byte at byte " + std::to_string(Nul) + "; nothing written");
  }
  BodyReader Reader(Name);
  Json::sax_parse(Text, &Reader);
  if (!Reader.NotABody.empty()) {
    throw ToolError(kExitBadInput, Name + ": not a settings body: " + Reader.NotABody + "; nothing written");
  }
  if (!Reader.NotJson.empty()) {
    throw ToolError(kExitBadInput, Name + ": not JSON: " + Reader.NotJson + "; nothing written");
  }
  if (!Reader.SawAttributes && Reader.Problems.empty()) {
    throw ToolError(kExitBadInput,
                    Name + ": not a settings body: expected an object with \"Attributes\": {...}; nothing written");
  }
  if (!Reader.Problems.empty()) {
    const size_t Count = Reader.Problems.size() + Reader.MoreProblems;
    std::string Message = Name + ": the settings body is refused, nothing written (" + std::to_string(Count) +
                          (Count == 1 ? " bad attribute):" : " bad attributes):");
    for (const std::string &Line : Reader.Problems) {
      Message += "\n  " + Line;
    }
    if (Reader.MoreProblems != 0) {
      Message += "\n  ... and " + std::to_string(Reader.MoreProblems) + " more, not listed";
    }
    throw ToolError(kExitBadInput, Message);
  }
  return Reader.Changes;
}

std::vector<FieldChange> ReadRedfishBody(const std::string &Path) {
  const InputFile In =
      ReadBounded(Path, kBodyLimit,
                  "more than a settings body may hold (" + std::to_string(kBodyLimit) + " bytes); nothing written");
  return ParseRedfishBody(std::string(In.Data.begin(), In.Data.end()), Path);
}

}  // namespace tool
