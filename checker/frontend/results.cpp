// The results model, its JSON form and its colours.
#include "results.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace results {

const std::vector<std::string> programs = {"unstoppable", "relay", "snooze", "launcher", "fibonacci"};

const char *label(Kind kind)
{
    switch (kind) {
    case Kind::Pass: return "PASS";
    case Kind::Fail: return "FAIL";
    case Kind::Note: return "NOTE";
    case Kind::Skip: return "SKIP";
    }
    return "FAIL";
}

std::string CheckRecord::property(const std::string &key) const
{
    auto found = properties.find(key);
    return found == properties.end() ? "" : found->second;
}

std::string CheckRecord::order() const
{
    if (std::string order = property("order"); !order.empty())
        return order;
    // Reported as the first line of the failure by checks that have no
    // property of their own for it.
    for (const auto &reason : reasons) {
        std::istringstream lines(reason);
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("order: "))
                return line.substr(7);
    }
    return "";
}

int Build::incomplete() const
{
    return static_cast<int>(
        std::count_if(checks.begin(), checks.end(), [](const CheckRecord &c) { return c.required && c.incomplete; }));
}

Build::Verdict Build::verdict() const
{
    if (!missing.empty() ||
        std::any_of(checks.begin(), checks.end(), [](const CheckRecord &c) { return c.kind == Kind::Fail; }))
        return Verdict::Fail;
    if (!complete || incomplete() > 0)
        return Verdict::Incomplete;
    return Verdict::Pass;
}

std::string Build::whyNotChecked(const std::string &program) const
{
    auto why = whyMissing.find(program);
    return why != whyMissing.end() ? why->second : "is missing";
}

const char *label(Build::Verdict verdict)
{
    switch (verdict) {
    case Build::Verdict::Pass: return "PASS";
    case Build::Verdict::Fail: return "FAIL";
    case Build::Verdict::Incomplete: return "INCOMPLETE";
    }
    return "FAIL";
}

namespace {

// A word for a POSIX shell, quoted where it needs to be.
std::string shellWord(const std::string &word)
{
    if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+=:,@") ==
                             std::string::npos)
        return word;
    std::string quoted = "'";
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

std::string Build::replay(const CheckRecord &check) const
{
    std::string order = check.order();
    if (order.empty())
        return "";
    return "signals-check --bin " + shellWord(bin) + " " + check.program + " --replay " + shellWord(order);
}

std::map<std::string, Counts> count(const Build &build)
{
    std::map<std::string, Counts> counts;
    for (const auto &program : build.programs)
        counts[program];
    for (const auto &check : build.checks) {
        Counts &c = counts[check.program];
        switch (check.kind) {
        case Kind::Pass: ++c.passed; break;
        case Kind::Fail: ++c.failed; break;
        case Kind::Note: ++c.notes; break;
        case Kind::Skip: ++c.skipped; break;
        }
    }
    return counts;
}

std::vector<Failed> mostFailed(const std::vector<Build> &builds)
{
    std::vector<Failed> failed;
    for (const auto &build : builds) {
        for (const auto &program : build.missing) {
            auto same = [&](const Failed &f) { return f.program == program && f.check == "is present"; };
            auto found = std::find_if(failed.begin(), failed.end(), same);
            if (found == failed.end())
                failed.push_back({program, "is present", 1});
            else
                ++found->builds;
        }
        for (const auto &check : build.checks) {
            if (check.kind != Kind::Fail)
                continue;
            auto same = [&](const Failed &f) { return f.program == check.program && f.check == check.check; };
            auto found = std::find_if(failed.begin(), failed.end(), same);
            if (found == failed.end())
                failed.push_back({check.program, check.check, 1});
            else
                ++found->builds;
        }
    }
    std::stable_sort(failed.begin(), failed.end(), [](const Failed &a, const Failed &b) { return a.builds > b.builds; });
    return failed;
}

std::string paint(const std::string &text, Kind kind, bool colour)
{
    if (!colour)
        return text;
    const char *code = kind == Kind::Pass ? "\033[32m" : kind == Kind::Fail ? "\033[1;31m" : "\033[2m";
    return code + text + "\033[0m";
}

// ---- JSON ----

namespace {

std::string quoted(const std::string &text)
{
    std::string out = "\"";
    for (char c : shown(text)) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out + "\"";
}

std::string list(const std::vector<std::string> &items)
{
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i)
        out += (i ? ", " : "") + quoted(items[i]);
    return out + "]";
}

const char *kindName(Build::Verdict verdict)
{
    switch (verdict) {
    case Build::Verdict::Pass: return "pass";
    case Build::Verdict::Fail: return "fail";
    case Build::Verdict::Incomplete: return "incomplete";
    }
    return "fail";
}

const char *kindName(Kind kind)
{
    switch (kind) {
    case Kind::Pass: return "pass";
    case Kind::Fail: return "fail";
    case Kind::Note: return "note";
    case Kind::Skip: return "skip";
    }
    return "fail";
}

// A parsed JSON value: just what reading the results back needs.
struct Value {
    enum Type { Null, Bool, Number, String, Array, Object } type = Null;
    bool boolean = false;
    double number = 0;
    std::string string;
    std::vector<Value> items;
    // An object's members, in order: keys[i] names values[i]. (A vector
    // of pairs would need Value complete where it is declared.)
    std::vector<std::string> keys;
    std::vector<Value> values;

    // Defined below, where Value is complete.
    const Value *get(const std::string &key) const;
    std::string text(const std::string &key) const;
    std::vector<std::string> texts(const std::string &key) const;
};

const Value *Value::get(const std::string &key) const
{
    for (size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == key)
            return &values[i];
    return nullptr;
}

// A results file may have been written by anyone: its texts are shown
// as any program's output is.
std::string Value::text(const std::string &key) const
{
    const Value *v = get(key);
    return v && v->type == String ? shown(v->string) : "";
}

std::vector<std::string> Value::texts(const std::string &key) const
{
    std::vector<std::string> out;
    if (const Value *v = get(key); v && v->type == Array)
        for (const auto &item : v->items)
            if (item.type == String)
                out.push_back(shown(item.string));
    return out;
}

class Parser {
public:
    explicit Parser(const std::string &text) : s(text) {}

    Value document()
    {
        Value value = parse(0);
        space();
        if (i != s.size())
            fail("text after the end");
        return value;
    }

private:
    const std::string &s;
    size_t i = 0;

    [[noreturn]] void fail(const std::string &why)
    {
        throw std::runtime_error(why + " at byte " + std::to_string(i));
    }
    void space()
    {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t'))
            ++i;
    }
    void expect(char c)
    {
        space();
        if (i >= s.size() || s[i] != c)
            fail(std::string("expected '") + c + "'");
        ++i;
    }
    bool word(const char *w)
    {
        std::string_view view(w);
        if (s.compare(i, view.size(), view) != 0)
            return false;
        i += view.size();
        return true;
    }
    unsigned hex4()
    {
        if (i + 4 > s.size())
            fail("short \\u escape");
        unsigned value = 0;
        for (int k = 0; k < 4; ++k) {
            char c = s[i++];
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value |= static_cast<unsigned>(c - 'A' + 10);
            else
                fail("bad \\u escape");
        }
        return value;
    }
    static void utf8(std::string &out, std::uint32_t point)
    {
        if (point < 0x80) {
            out += static_cast<char>(point);
        } else if (point < 0x800) {
            out += static_cast<char>(0xC0 | point >> 6);
            out += static_cast<char>(0x80 | (point & 0x3F));
        } else if (point < 0x10000) {
            out += static_cast<char>(0xE0 | point >> 12);
            out += static_cast<char>(0x80 | (point >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (point & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | point >> 18);
            out += static_cast<char>(0x80 | (point >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (point >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (point & 0x3F));
        }
    }
    std::string string()
    {
        expect('"');
        std::string out;
        while (true) {
            if (i >= s.size())
                fail("unterminated string");
            char c = s[i++];
            if (c == '"')
                return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i >= s.size())
                fail("unterminated string");
            switch (char e = s[i++]) {
            case '"': case '\\': case '/': out += e; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                std::uint32_t point = hex4();
                if (point >= 0xD800 && point < 0xDC00 && word("\\u")) {
                    std::uint32_t low = hex4();
                    point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
                }
                utf8(out, point);
                break;
            }
            default: fail("bad escape");
            }
        }
    }
    Value parse(int depth)
    {
        if (depth > 64)
            fail("nested too deeply");
        space();
        if (i >= s.size())
            fail("unexpected end");
        Value value;
        char c = s[i];
        if (c == '{') {
            value.type = Value::Object;
            ++i;
            space();
            if (i < s.size() && s[i] == '}') {
                ++i;
                return value;
            }
            while (true) {
                std::string key = string();
                expect(':');
                value.keys.push_back(key);
                value.values.push_back(parse(depth + 1));
                space();
                if (i < s.size() && s[i] == ',') {
                    ++i;
                    continue;
                }
                expect('}');
                return value;
            }
        }
        if (c == '[') {
            value.type = Value::Array;
            ++i;
            space();
            if (i < s.size() && s[i] == ']') {
                ++i;
                return value;
            }
            while (true) {
                value.items.push_back(parse(depth + 1));
                space();
                if (i < s.size() && s[i] == ',') {
                    ++i;
                    continue;
                }
                expect(']');
                return value;
            }
        }
        if (c == '"') {
            value.type = Value::String;
            value.string = string();
            return value;
        }
        if (word("true")) {
            value.type = Value::Bool;
            value.boolean = true;
            return value;
        }
        if (word("false")) {
            value.type = Value::Bool;
            return value;
        }
        if (word("null"))
            return value;
        size_t start = i;
        while (i < s.size() && std::string_view("+-0123456789.eE").find(s[i]) != std::string_view::npos)
            ++i;
        if (start == i)
            fail("unexpected character");
        value.type = Value::Number;
        value.number = std::strtod(s.substr(start, i - start).c_str(), nullptr);
        return value;
    }
};

long number(const Value &object, const std::string &key)
{
    const Value *v = object.get(key);
    return v && v->type == Value::Number ? static_cast<long>(v->number) : 0;
}

bool flag(const Value &object, const std::string &key, bool otherwise)
{
    const Value *v = object.get(key);
    return v && v->type == Value::Bool ? v->boolean : otherwise;
}

}  // namespace

void writeJson(std::ostream &out, const std::vector<Build> &builds)
{
    out << "{\n  \"format\": \"signals-check results\",\n  \"format_version\": 1,\n  \"builds\": [";
    for (size_t b = 0; b < builds.size(); ++b) {
        const Build &build = builds[b];
        auto counts = count(build);
        Counts total;
        for (const auto &[program, c] : counts) {
            total.passed += c.passed;
            total.failed += c.failed;
            total.skipped += c.skipped;
            total.notes += c.notes;
        }
        out << (b ? "," : "") << "\n    {\n"
            << "      \"name\": " << quoted(build.name) << ",\n"
            << "      \"bin\": " << quoted(build.bin) << ",\n"
            << "      \"host\": " << quoted(build.host) << ",\n"
            << "      \"started\": " << quoted(build.started) << ",\n"
            << "      \"ms\": " << build.ms << ",\n"
            << "      \"complete\": " << (build.complete ? "true" : "false") << ",\n";
        if (!build.complete)
            out << "      \"interrupted\": " << quoted(build.interrupted) << ",\n";
        out << "      \"passed\": " << (build.passed() ? "true" : "false") << ",\n"
            << "      \"verdict\": \"" << kindName(build.verdict()) << "\",\n"
            << "      \"programs\": " << list(build.programs) << ",\n"
            << "      \"missing\": " << list(build.missing) << ",\n";
        if (!build.whyMissing.empty()) {
            out << "      \"missing_reasons\": {";
            bool first = true;
            for (const auto &[program, why] : build.whyMissing) {
                out << (first ? "" : ", ") << quoted(program) << ": " << quoted(why);
                first = false;
            }
            out << "},\n";
        }
        out
            << "      \"counts\": {\"pass\": " << total.passed << ", \"fail\": " << total.failed
            << ", \"note\": " << total.notes << ", \"skip\": " << total.skipped << "},\n"
            << "      \"program_counts\": {";
        bool first = true;
        for (const auto &program : programs)
            if (auto c = counts.find(program); c != counts.end()) {
                out << (first ? "" : ", ") << quoted(program) << ": {\"pass\": " << c->second.passed
                    << ", \"fail\": " << c->second.failed << ", \"note\": " << c->second.notes
                    << ", \"skip\": " << c->second.skipped << "}";
                first = false;
            }
        out << "},\n"
            << "      \"checks\": [";
        for (size_t k = 0; k < build.checks.size(); ++k) {
            const CheckRecord &check = build.checks[k];
            out << (k ? "," : "") << "\n        {\"id\": " << quoted(check.id)
                << ", \"program\": " << quoted(check.program) << ", \"check\": " << quoted(check.check)
                << ",\n         \"required\": " << (check.required ? "true" : "false") << ", \"result\": \""
                << kindName(check.kind) << "\", \"ms\": " << check.ms;
            if (!check.reasons.empty())
                out << ",\n         \"reasons\": " << list(check.reasons);
            if (!check.skipped.empty())
                out << ",\n         \"skipped\": " << list(check.skipped);
            if (!check.cutShort.empty())
                out << ",\n         \"cut_short\": " << quoted(check.cutShort);
            if (!check.weak.empty())
                out << ",\n         \"weak\": " << quoted(check.weak);
            if (check.incomplete)
                out << ",\n         \"incomplete\": true";
            // The properties most readers want, under names of their own:
            // the hint and the advice where they apply.
            for (const auto &[key, name] : {std::pair{"hint", "hint"}, {"advice", "advice"}, {"unchecked", "not_checked"}})
                if (!check.property(key).empty() && (key != std::string("hint") || check.kind == Kind::Fail) &&
                    (key != std::string("advice") || check.kind == Kind::Note))
                    out << ",\n         \"" << name << "\": " << quoted(check.property(key));
            if (std::string order = check.order(); !order.empty())
                out << ",\n         \"order\": " << quoted(order) << ",\n         \"replay\": " << quoted(build.replay(check));
            out << ",\n         \"properties\": {";
            bool first = true;
            for (const auto &[key, value] : check.properties) {
                out << (first ? "" : ", ") << quoted(key) << ": " << quoted(value);
                first = false;
            }
            out << "}}";
        }
        out << "\n      ]\n    }";
    }
    out << "\n  ]\n}\n";
}

std::optional<std::vector<Build>> readJson(const std::string &text, std::string &error)
{
    Value document;
    try {
        document = Parser(text).document();
    } catch (const std::exception &e) {
        error = std::string("not JSON: ") + e.what();
        return std::nullopt;
    }
    if (document.type != Value::Object || document.text("format") != "signals-check results") {
        error = "not the results of signals-check (no \"format\": \"signals-check results\")";
        return std::nullopt;
    }
    const Value *list = document.get("builds");
    if (!list || list->type != Value::Array) {
        error = "no \"builds\" list";
        return std::nullopt;
    }
    std::vector<Build> builds;
    for (const auto &item : list->items) {
        if (item.type != Value::Object)
            continue;
        Build build;
        build.name = item.text("name");
        build.bin = item.text("bin");
        build.host = item.text("host");
        build.started = item.text("started");
        build.ms = number(item, "ms");
        build.complete = flag(item, "complete", true);
        build.interrupted = item.text("interrupted");
        build.programs = item.texts("programs");
        build.missing = item.texts("missing");
        if (const Value *reasons = item.get("missing_reasons"); reasons && reasons->type == Value::Object)
            for (const auto &program : build.missing)
                if (std::string why = reasons->text(program); !why.empty())
                    build.whyMissing[program] = why;
        if (const Value *checks = item.get("checks"); checks && checks->type == Value::Array) {
            for (const auto &entry : checks->items) {
                if (entry.type != Value::Object)
                    continue;
                CheckRecord check;
                check.id = entry.text("id");
                check.program = entry.text("program");
                check.check = entry.text("check");
                check.required = flag(entry, "required", true);
                std::string kind = entry.text("result");
                check.kind = kind == "pass"   ? Kind::Pass
                             : kind == "note" ? Kind::Note
                             : kind == "skip" ? Kind::Skip
                                              : Kind::Fail;
                check.ms = number(entry, "ms");
                check.reasons = entry.texts("reasons");
                check.skipped = entry.texts("skipped");
                check.cutShort = entry.text("cut_short");
                check.weak = entry.text("weak");
                check.incomplete = flag(entry, "incomplete", false);
                if (const Value *properties = entry.get("properties"); properties && properties->type == Value::Object)
                    for (size_t i = 0; i < properties->keys.size(); ++i)
                        if (properties->values[i].type == Value::String)
                            check.properties[shown(properties->keys[i])] = shown(properties->values[i].string);
                build.checks.push_back(std::move(check));
            }
        }
        builds.push_back(std::move(build));
    }
    return builds;
}

}  // namespace results
