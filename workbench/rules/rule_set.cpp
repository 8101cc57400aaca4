/*
 * Reads a rule file into compiled rules and decides, for each line, which rule applies and what
 * verdict follows. Parse first records value positions with ParseWithPositions. A Reader then
 * checks every part of each rule and stops at the first mistake, reporting FILE:LINE:COLUMN taken
 * from the nearest recorded JSON pointer. Rules keep file order inside a State. Decide scans them
 * under State's mutex and counts a use on the first match; outside the lock it expands templates
 * from the captures and the line's own fields to build injections, edits, redirects and holds.
 */
#include "workbench/rules/rule_set.h"

#include <re2/re2.h>

#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "base/decimal.h"
#include "workbench/engine/event_json.h"
#include "workbench/rules/json_positions.h"
#include "workbench/rules/template.h"

namespace protolab::workbench::rules {
namespace {

using nlohmann::json;

// Placeholders every template may use, since Decide fills these six from the line; each rule
// copies the set and adds its content expression's named groups.
const std::set<std::string> kLineNames = {"id", "sender", "receiver", "content", "type", "party"};

// One template per editable message field; Fill leaves a field as it was when its template is
// absent.
struct Fields {
  std::optional<Template> id, sender, receiver, content, type;
  bool any() const { return id || sender || receiver || content || type; }
};

// Where an injection or redirect goes; in Decide an absent party or direction falls back to the
// line's own.
struct Target {
  std::optional<std::string> party;
  std::optional<Direction> direction;
};

// Reader guarantees that exactly one of raw and line was given; with raw absent, line holds the
// fields.
struct Injection {
  Target at;
  std::optional<Template> raw;
  Fields line;
};

// A reading of one rule file, stopping at the first mistake.
class Reader {
 public:
  // Holds references only, so the name and document must outlive the Reader, as they do inside
  // Parse.
  Reader(const std::string& name, const PositionedJson& doc) : name_(name), doc_(doc) {}

  // The position is that of the pointer or of its nearest recorded ancestor, so a member is
  // reported where its key starts.
  Error Fail(const std::string& pointer, const std::string& reason) {
    const Position p = doc_.At(pointer);
    return Error::New(name_ + ":" + std::to_string(p.line) + ":" + std::to_string(p.column) + ": " +
                      reason);
  }

  // Every key of the object at `pointer` is one of `known`.
  Error Keys(const json& object, const std::string& pointer, const std::set<std::string>& known,
             const std::string& what) {
    if (!object.is_object()) return Fail(pointer, what + " must be an object");
    for (const auto& [key, value] : object.items()) {
      if (!known.count(key))
        return Fail(pointer + "/" + key, "unknown field \"" + key + "\" in " + what);
    }
    // A default Error means no mistake; callers test results with if (Error err = ...).
    return Error();
  }

  Error Text(const json& object, const std::string& pointer, const std::string& key,
             std::optional<std::string>& out) {
    // An absent key leaves out untouched, so optional fields stay nullopt.
    if (!object.contains(key)) return Error();
    if (!object[key].is_string())
      return Fail(pointer + "/" + key, "\"" + key + "\" must be a text");
    out = object[key].get<std::string>();
    return Error();
  }

  Error Dir(const json& object, const std::string& pointer, std::optional<Direction>& out) {
    std::optional<std::string> text;
    if (Error err = Text(object, pointer, "direction", text)) return err;
    if (!text) return Error();
    // An unrecognised name leaves out empty, and that emptiness is the error.
    out = DirectionFromName(*text);
    if (!out)
      return Fail(pointer + "/direction", "\"direction\" must be \"to_server\" or \"to_party\"");
    return Error();
  }

  Error Count(const json& object, const std::string& pointer, const std::string& key,
              std::optional<int64_t>& out, int64_t min) {
    if (!object.contains(key)) return Error();
    const json& v = object[key];
    // A float such as 1.5 fails the integer test, and a value below min fails the bound: a count
    // of 0 with min 1 is rejected.
    if (!v.is_number_integer() || v.get<int64_t>() < min) {
      return Fail(pointer + "/" + key,
                  "\"" + key + "\" must be an integer of at least " + std::to_string(min));
    }
    out = v.get<int64_t>();
    return Error();
  }

  // A template field; `names` are the placeholders it may use.
  Error Tmpl(const json& object, const std::string& pointer, const std::string& key,
             const std::set<std::string>& names, std::optional<Template>& out, bool numberOk) {
    if (!object.contains(key)) return Error();
    const json& v = object[key];
    std::string text;
    // Only id accepts a bare integer; it becomes its decimal text so it passes the same checks,
    // e.g. "id": 7 becomes the template "7".
    if (numberOk && v.is_number_integer()) {
      text = std::to_string(v.get<int64_t>());
    } else if (v.is_string()) {
      text = v.get<std::string>();
    } else {
      return Fail(pointer + "/" + key,
                  "\"" + key + "\" must be a text" + (numberOk ? " or an integer" : ""));
    }
    // The syntax is checked before construction, so Names below walks a well-formed text.
    if (auto problem = Template::Check(text)) return Fail(pointer + "/" + key, *problem);
    Template t(text);
    // Every placeholder must be known here because Expand would drop an unknown one silently;
    // ${user} fails unless the match's content expression has a group named user.
    for (const std::string& n : t.Names()) {
      if (!names.count(n)) return Fail(pointer + "/" + key, "unknown placeholder ${" + n + "}");
    }
    out = t;
    return Error();
  }

  Error ReadFields(const json& object, const std::string& pointer,
                   const std::set<std::string>& names, Fields& out, const std::string& what) {
    if (Error err = Keys(object, pointer, {"id", "sender", "receiver", "content", "type"}, what)) {
      return err;
    }
    if (Error err = Tmpl(object, pointer, "id", names, out.id, true)) return err;
    if (Error err = Tmpl(object, pointer, "sender", names, out.sender, false)) return err;
    if (Error err = Tmpl(object, pointer, "receiver", names, out.receiver, false)) return err;
    if (Error err = Tmpl(object, pointer, "content", names, out.content, false)) return err;
    return Tmpl(object, pointer, "type", names, out.type, false);
  }

  Error ReadTarget(const json& object, const std::string& pointer, Target& out) {
    if (Error err = Text(object, pointer, "party", out.party)) return err;
    return Dir(object, pointer, out.direction);
  }

  Error ReadInjections(const json& rule, const std::string& pointer, const std::string& key,
                       const std::set<std::string>& names, std::vector<Injection>& out) {
    if (!rule.contains(key)) return Error();
    const std::string here = pointer + "/" + key;
    if (!rule[key].is_array()) return Fail(here, "\"" + key + "\" must be a list of lines");
    for (size_t i = 0; i < rule[key].size(); ++i) {
      const json& item = rule[key][i];
      const std::string at = here + "/" + std::to_string(i);
      if (Error err = Keys(item, at, {"party", "direction", "line", "raw"}, "an injection")) {
        return err;
      }
      Injection injection;
      if (Error err = ReadTarget(item, at, injection.at)) return err;
      // Both keys present or both absent give equal booleans, and either case is rejected.
      if (item.contains("line") == item.contains("raw")) {
        return Fail(at, "an injection needs either \"line\" or \"raw\"");
      }
      if (item.contains("raw")) {
        if (Error err = Tmpl(item, at, "raw", names, injection.raw, false)) return err;
      } else if (Error err =
                     ReadFields(item["line"], at + "/line", names, injection.line, "a line")) {
        return err;
      }
      out.push_back(std::move(injection));
    }
    return Error();
  }

 private:
  const std::string& name_;
  const PositionedJson& doc_;
};

// Works on a copy of base, so the caller's message is unchanged; only fields with a template are
// overwritten.
network::Message Fill(const Fields& fields, const std::map<std::string, std::string>& values,
                      network::Message base) {
  if (fields.id) {
    // A text that is no number leaves the id as it was.
    if (std::optional<int64_t> id = ParseDecimal(fields.id->Expand(values))) base.ID = *id;
  }
  if (fields.sender) base.Sender = fields.sender->Expand(values);
  if (fields.receiver) base.Receiver = fields.receiver->Expand(values);
  if (fields.content) base.Content = fields.content->Expand(values);
  if (fields.type) base.Type = fields.type->Expand(values);
  return base;
}

}  // namespace

// A compiled rule; each absent criterion matches any line, and used counts matches against count.
struct RuleSet::Rule {
  std::string name;
  std::optional<std::string> party, type, sender, receiver;
  std::optional<Direction> direction;
  std::optional<int64_t> id;
  std::unique_ptr<RE2> content;
  std::vector<std::string> groupNames;  // by group index - 1
  enum class Act { kForward, kDrop, kHold } action = Act::kForward;
  Fields set;
  std::optional<Target> redirect;
  std::vector<Injection> before, after;
  int64_t delayMs = 0;
  std::optional<int64_t> count;
  int64_t used = 0;  // guarded by State::mutex

  // Party and direction come from the line itself, but any other criterion needs the parsed
  // record, so a line without one never matches such a rule.
  bool NeedsRecord() const { return id || type || sender || receiver || content; }
};

// The mutex serializes the rule scan in Decide, so a rule's use count and its limit stay
// consistent across threads.
struct RuleSet::State {
  std::vector<std::unique_ptr<Rule>> rules;
  std::mutex mutex;
};

RuleSet::RuleSet() : state_(std::make_unique<State>()) {}
RuleSet::~RuleSet() = default;

Result<std::shared_ptr<RuleSet>> RuleSet::LoadFile(const std::string& path) {
  // Binary mode keeps the bytes as written, so offsets, and with them lines and columns, match the
  // file.
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error::New(path + ":1:1: cannot read the file");
  std::stringstream text;
  text << in.rdbuf();
  return Parse(path, text.str());
}

Result<std::shared_ptr<RuleSet>> RuleSet::Parse(const std::string& name, const std::string& text) {
  PositionedJson doc;
  std::string syntax;
  if (!ParseWithPositions(text, doc, syntax)) return Error::New(name + ":" + syntax);
  Reader r(name, doc);
  const json& root = doc.value;
  if (Error err = r.Keys(root, "", {"rules"}, "the rule file")) return err;
  // An absent "rules" is reported at the root, and a wrong type at "/rules" itself.
  if (!root.contains("rules") || !root["rules"].is_array()) {
    return r.Fail(root.contains("rules") ? "/rules" : "", "\"rules\" must be a list of rules");
  }
  // The constructor is private, so make_shared cannot reach it.
  auto set = std::shared_ptr<RuleSet>(new RuleSet());
  for (size_t i = 0; i < root["rules"].size(); ++i) {
    const json& j = root["rules"][i];
    const std::string at = "/rules/" + std::to_string(i);
    if (Error err = r.Keys(
            j, at,
            {"name", "match", "action", "set", "redirect", "before", "after", "delay_ms", "count"},
            "a rule")) {
      return err;
    }
    auto rule = std::make_unique<Rule>();
    // The default name is 1-based: the third rule is "rule 3".
    rule->name = "rule " + std::to_string(i + 1);
    std::optional<std::string> name;
    if (Error err = r.Text(j, at, "name", name)) return err;
    if (name) rule->name = *name;

    std::set<std::string> names = kLineNames;
    if (j.contains("match")) {
      const json& m = j["match"];
      const std::string mat = at + "/match";
      if (Error err =
              r.Keys(m, mat, {"party", "direction", "id", "type", "sender", "receiver", "content"},
                     "a match")) {
        return err;
      }
      if (Error err = r.Text(m, mat, "party", rule->party)) return err;
      if (Error err = r.Dir(m, mat, rule->direction)) return err;
      if (m.contains("id")) {
        if (!m["id"].is_number_integer()) return r.Fail(mat + "/id", "\"id\" must be an integer");
        rule->id = m["id"].get<int64_t>();
      }
      if (Error err = r.Text(m, mat, "type", rule->type)) return err;
      if (Error err = r.Text(m, mat, "sender", rule->sender)) return err;
      if (Error err = r.Text(m, mat, "receiver", rule->receiver)) return err;
      std::optional<std::string> pattern;
      if (Error err = r.Text(m, mat, "content", pattern)) return err;
      if (pattern) {
        RE2::Options options;
        // Errors are read from error() and put into the position-bearing message instead of being
        // logged.
        options.set_log_errors(false);
        rule->content = std::make_unique<RE2>(*pattern, options);
        if (!rule->content->ok()) {
          return r.Fail(mat + "/content", "bad regular expression: " + rule->content->error());
        }
        // One slot per capturing group, with unnamed groups left as empty names;
        // "(\d+)-(?P<n>\w+)" gives {"", "n"}.
        rule->groupNames.resize(static_cast<size_t>(rule->content->NumberOfCapturingGroups()));
        for (const auto& [group, index] : rule->content->NamedCapturingGroups()) {
          rule->groupNames[static_cast<size_t>(index - 1)] = group;
          names.insert(group);
        }
      }
    }
    std::optional<std::string> action;
    if (Error err = r.Text(j, at, "action", action)) return err;
    // An absent action means forward.
    if (action && *action == "drop") {
      rule->action = Rule::Act::kDrop;
    } else if (action && *action == "hold") {
      rule->action = Rule::Act::kHold;
    } else if (action && *action != "forward") {
      return r.Fail(at + "/action", "\"action\" must be \"forward\", \"drop\" or \"hold\"");
    }
    if (j.contains("set")) {
      if (Error err = r.ReadFields(j["set"], at + "/set", names, rule->set, "\"set\"")) return err;
    }
    if (j.contains("redirect")) {
      if (Error err =
              r.Keys(j["redirect"], at + "/redirect", {"party", "direction"}, "\"redirect\"")) {
        return err;
      }
      rule->redirect.emplace();
      if (Error err = r.ReadTarget(j["redirect"], at + "/redirect", *rule->redirect)) return err;
    }
    if (Error err = r.ReadInjections(j, at, "before", names, rule->before)) return err;
    if (Error err = r.ReadInjections(j, at, "after", names, rule->after)) return err;
    std::optional<int64_t> delay;
    // delay_ms must be 0 or more; an absent one means no delay.
    if (Error err = r.Count(j, at, "delay_ms", delay, 0)) return err;
    // A day at most: a larger delay would overflow the engine's clock arithmetic.
    constexpr int64_t kMaxDelayMs = 86'400'000;
    if (delay && *delay > kMaxDelayMs) {
      return r.Fail(at + "/delay_ms", "\"delay_ms\" must be at most 86400000 (a day)");
    }
    rule->delayMs = delay.value_or(0);
    // count must be at least 1; without it a rule has unlimited uses.
    if (Error err = r.Count(j, at, "count", rule->count, 1)) return err;
    set->state_->rules.push_back(std::move(rule));
  }
  return set;
}

Verdict RuleSet::Decide(const Event& line, const Engine& engine) {
  Verdict verdict;
  const Rule* chosen = nullptr;
  std::map<std::string, std::string> values;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Rules are tried in file order. The first that passes every criterion and has uses left wins,
    // and its use is counted under the lock, so two threads cannot both take a rule's last use.
    for (const auto& rule : state_->rules) {
      if (rule->count && rule->used >= *rule->count) continue;
      if (rule->party && line.party != *rule->party) continue;
      if (rule->direction && line.direction != *rule->direction) continue;
      if (rule->NeedsRecord() && !line.record) continue;
      // m is null only for a rule that needs no record, and then none of the record checks below
      // run.
      const network::Message* m = line.record ? &*line.record : nullptr;
      if (rule->id && m->ID != *rule->id) continue;
      if (rule->type && m->Type != *rule->type) continue;
      if (rule->sender && m->Sender != *rule->sender) continue;
      if (rule->receiver && m->Receiver != *rule->receiver) continue;
      std::map<std::string, std::string> captures;
      if (rule->content) {
        // RE2 fills one string per capturing group; PartialMatchN finds the expression anywhere in
        // the content, not only across all of it.
        const size_t n = rule->groupNames.size();
        std::vector<std::string> groups(n);
        std::vector<RE2::Arg> args(n);
        std::vector<const RE2::Arg*> argp(n);
        for (size_t g = 0; g < n; ++g) {
          args[g] = &groups[g];
          argp[g] = &args[g];
        }
        if (!RE2::PartialMatchN(m->Content, *rule->content, argp.data(), static_cast<int>(n))) {
          continue;
        }
        for (size_t g = 0; g < n; ++g) {
          if (!rule->groupNames[g].empty()) captures[rule->groupNames[g]] = groups[g];
        }
      }
      ++rule->used;
      chosen = rule.get();
      values = std::move(captures);
      break;
    }
  }
  if (!chosen) return verdict;
  // A line without a record takes the fields of a default Message, so ${id} and the other line
  // placeholders still expand.
  const network::Message record = line.record.value_or(network::Message{});
  // These are assigned after the captures, so a group named like a line field, e.g. content, is
  // overwritten by the line's own value.
  values["id"] = std::to_string(record.ID);
  values["sender"] = record.Sender;
  values["receiver"] = record.Receiver;
  values["content"] = record.Content;
  values["type"] = record.Type;
  values["party"] = line.party;

  verdict.rule = chosen->name;
  verdict.delay = std::chrono::milliseconds(chosen->delayMs);
  auto endpoint = [&](const Target& t) {
    const std::string party = t.party.value_or(line.party);
    // A party the engine does not know resolves to leg 0.
    return Endpoint{engine.LegByParty(party).value_or(0), t.direction.value_or(line.direction)};
  };
  auto injections = [&](const std::vector<Injection>& list) {
    std::vector<Verdict::Injection> out;
    for (const Injection& i : list) {
      std::string text;
      if (i.raw) {
        text = i.raw->Expand(values);
      } else {
        network::Message base;
        base.Type = network::kMessage;
        text = Fill(i.line, values, base).Marshal().value();
      }
      out.push_back({endpoint(i.at), text});
    }
    return out;
  };
  // Injections are built for every chosen rule, a dropped line included.
  verdict.before = injections(chosen->before);
  verdict.after = injections(chosen->after);

  // A dropped line keeps the injections built above, but set and redirect are ignored.
  if (chosen->action == Rule::Act::kDrop) {
    verdict.action = Verdict::Action::kDrop;
    return verdict;
  }
  std::string edited;
  // Edits apply only to a line with a record; otherwise edited stays empty.
  if (chosen->set.any() && line.record)
    edited = Fill(chosen->set, values, record).Marshal().value();
  // A redirect carries the edited text, or an empty text when no set applied.
  if (chosen->redirect) {
    verdict.action = Verdict::Action::kRedirect;
    verdict.to = endpoint(*chosen->redirect);
    verdict.text = edited;
  } else if (!edited.empty()) {
    verdict.action = Verdict::Action::kReplace;
    verdict.text = edited;
  }
  if (chosen->action == Rule::Act::kHold) {
    // Held as it arrived; the changes a rule names apply when it is not held.
    verdict.action = Verdict::Action::kHold;
  }
  return verdict;
}

Engine::Decider RuleSet::DeciderFor(const Engine& engine) {
  // Captures this and the engine without owning either, so both must outlive the returned Decider.
  return [self = this, &engine](const Event& line) { return self->Decide(line, engine); };
}

}  // namespace protolab::workbench::rules
