// The results as JSON (--json), and read back (--summary), through
// nlohmann/json. The schema is in the manual page; format_version 2 added
// a build's verdict and missing_reasons and a check's incomplete; 3 added
// whether the run checked every build it was asked for (complete,
// not_checked), a build's folder, score and the required checks asked of
// each program, and ids in the programs' words; 4 a check's weight, a
// build's points asked and per program, whether its run was partial, and
// the roster's students with no results. Versions 1 to 3 are still read.
// A build's record may carry a signature (signature.h): the HMAC-SHA256 of
// the record without it, as compact JSON. A results file may have been
// written by anyone: its texts
// are shown as a program's output is (shown.h), and what does not fit the
// schema is refused, with where.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

#include "causes.h"
#include "reporter.h"
#include "results.h"

namespace results {

namespace {

using Json = nlohmann::ordered_json;

constexpr int formatVersion = 4;

Json counted(const Counts &c)
{
    return Json{{"pass", c.passed}, {"fail", c.failed}, {"note", c.notes}, {"skip", c.skipped}};
}

Json texts(const std::vector<std::string> &items)
{
    Json list = Json::array();
    for (const auto &item : items)
        list.push_back(safeText(item));
    return list;
}

Json checkJson(const Build &build, const CheckRecord &check)
{
    Json out{{"id", safeText(check.id)},
             {"program", safeText(check.program)},
             {"check", safeText(check.check)},
             {"kind", safeText(check.checkKind.empty() ? (check.required ? "required" : "advice") : check.checkKind)},
             {"required", check.required},
             {"weight", check.weight},
             {"result", text(check.result).name},
             {"ms", check.ms}};
    if (!check.reasons.empty())
        out["reasons"] = texts(check.reasons);
    if (!check.skipped.empty())
        out["skipped"] = texts(check.skipped);
    if (!check.cutShort.empty())
        out["cut_short"] = safeText(check.cutShort);
    if (!check.weak.empty())
        out["weak"] = safeText(check.weak);
    if (check.incomplete)
        out["incomplete"] = true;
    // The properties most readers want, under names of their own: the hint
    // of a failure, the advice of a note.
    if (!check.property("hint").empty() && check.result == Result::Fail)
        out["hint"] = safeText(check.property("hint"));
    if (!check.property("advice").empty() && check.result == Result::Note)
        out["advice"] = safeText(check.property("advice"));
    if (!check.property("unchecked").empty())
        out["not_checked"] = safeText(check.property("unchecked"));
    if (std::string order = check.order(); !order.empty()) {
        out["order"] = safeText(order);
        out["replay"] = safeText(build.replay(check));
    }
    Json properties = Json::object();
    for (const auto &[key, value] : check.properties)
        properties[safeText(key)] = safeText(value);
    out["properties"] = properties;
    return out;
}

// The build's points: its score, the required checks asked and worth of
// each program, and each program's own.
void addPoints(Json &out, const Build &build)
{
    Score points = score(build);
    out["score"] = Json{{"passed", points.passed}, {"applies", points.applies}, {"percent", points.percent()}};
    if (points.partial)
        out["score"]["partial"] = safeText(build.partial);
    Json asked = Json::object(), worth = Json::object();
    for (const auto &[program, count] : build.requiredAsked)
        asked[safeText(program)] = count;
    for (const auto &[program, count] : build.requiredPoints)
        worth[safeText(program)] = count;
    out["required_asked"] = asked;
    out["required_points"] = worth;
    if (!build.partial.empty())
        out["partial"] = safeText(build.partial);
    Json byProgramPoints = Json::object();
    for (const auto &program : build.programs) {
        Score own = score(build, program);
        byProgramPoints[safeText(program)] = Json{{"passed", own.passed}, {"applies", own.applies}};
    }
    out["program_points"] = byProgramPoints;
}

Json buildJson(const Build &build)
{
    Counts total;
    Json byProgram = Json::object();
    auto counts = count(build);
    for (const auto &program : programs) {
        auto c = counts.find(program);
        if (c == counts.end())
            continue;
        byProgram[program] = counted(c->second);
        total.passed += c->second.passed;
        total.failed += c->second.failed;
        total.notes += c->second.notes;
        total.skipped += c->second.skipped;
    }
    Json out{{"name", safeText(build.name)},       {"bin", safeText(build.bin)},
             {"folder", safeText(build.folder)},   {"host", safeText(build.host)},
             {"started", safeText(build.started)}, {"ms", build.ms},
             {"complete", build.complete}};
    if (!build.complete)
        out["interrupted"] = safeText(build.interrupted);
    out["passed"] = build.passed();
    out["verdict"] = text(build.verdict()).name;
    out["programs"] = texts(build.programs);
    out["missing"] = texts(build.missing);
    if (!build.whyMissing.empty()) {
        Json reasons = Json::object();
        for (const auto &[program, why] : build.whyMissing)
            reasons[safeText(program)] = safeText(why);
        out["missing_reasons"] = reasons;
    }
    addPoints(out, build);
    // What to fix first: written for its readers, never read back (it is
    // made again from the checks).
    Json found = Json::array();
    for (const auto &cause : causes(build))
        found.push_back(Json{{"program", safeText(cause.program)}, {"cause", safeText(cause.words)},
                             {"evidence", safeText(cause.evidence)}, {"hint", safeText(cause.hint)},
                             {"checks", texts(cause.checks)}});
    out["causes"] = found;
    out["counts"] = counted(total);
    out["program_counts"] = byProgram;
    Json checks = Json::array();
    for (const auto &check : build.checks)
        checks.push_back(checkJson(build, check));
    out["checks"] = checks;
    return out;
}

// Reading: each field as the schema has it, or why not.
struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What a record's signature is made over: the record without it.
std::string signedText(Json record)
{
    record.erase("signature");
    return record.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void addSignature(Json &record, const Key &key)
{
    std::string mac = sign(key, signedText(record));
    record["signature"] = Json{{"algorithm", "HMAC-SHA256"}, {"mac", mac}};
}

// A record read with a key: refused unless signed with it as it stands.
void checkSignature(const Json &record, const Key &key, const std::string &where)
{
    std::string name = record.contains("name") && record["name"].is_string()
                           ? " (" + safeText(record["name"].get<std::string>()) + ")"
                           : "";
    auto signature = record.find("signature");
    if (signature == record.end() || !signature->is_object() || signature->value("algorithm", "") != "HMAC-SHA256" ||
        !signature->contains("mac") || !(*signature)["mac"].is_string())
        throw Refused("the record of " + where + name + " is not signed: the key checks only signed results");
    if (!signedBy(key, signedText(record), (*signature)["mac"].get<std::string>()))
        throw Refused("the record of " + where + name +
                      " does not match its signature: it was changed since it was signed, or signed with another key");
}

const Json &field(const Json &object, const char *key, Json::value_t type, const std::string &where)
{
    auto found = object.find(key);
    if (found == object.end() || found->type() != type)
        throw Refused(where + ": no \"" + key + "\" of the right type");
    return *found;
}

std::string text(const Json &object, const char *key, const std::string &where, bool optional = false)
{
    if (optional && !object.contains(key))
        return "";
    return safeText(field(object, key, Json::value_t::string, where).get<std::string>());
}

std::vector<std::string> textList(const Json &object, const char *key, const std::string &where)
{
    std::vector<std::string> out;
    if (!object.contains(key))
        return out;
    for (const auto &item : field(object, key, Json::value_t::array, where)) {
        if (!item.is_string())
            throw Refused(where + ": \"" + key + "\" holds something other than text");
        out.push_back(safeText(item.get<std::string>()));
    }
    return out;
}

long number(const Json &object, const char *key)
{
    auto found = object.find(key);
    return found != object.end() && found->is_number_integer() ? found->get<long>() : 0;
}

bool flag(const Json &object, const char *key, bool otherwise)
{
    auto found = object.find(key);
    return found != object.end() && found->is_boolean() ? found->get<bool>() : otherwise;
}

CheckRecord readCheck(const Json &entry, const std::string &where)
{
    if (!entry.is_object())
        throw Refused(where + ": not an object");
    CheckRecord check;
    text(entry, "id", where);
    check.program = text(entry, "program", where);
    check.check = text(entry, "check", where);
    // Older files name a check as the checks' source does: the id is made
    // again from its words, as this version writes it.
    check.id = checkId(check.program, check.check);
    check.required = flag(entry, "required", true);
    if (entry.contains("weight")) {
        const Json &weight = entry.at("weight");
        if (!weight.is_number_integer() || weight.get<long>() < 0 || weight.get<long>() > 1000)
            throw Refused(where + ": \"weight\" is not a number of points");
        check.weight = weight.get<int>();
    } else
        check.weight = check.required ? 1 : 0;
    check.checkKind = text(entry, "kind", where, true);
    if (check.checkKind.empty())
        check.checkKind = check.required ? "required" : "advice";
    std::string result = text(entry, "result", where);
    auto named = resultNamed(result);
    if (!named)
        throw Refused(where + ": result \"" + result + "\" is none of pass, fail, note and skip");
    check.result = *named;
    check.ms = number(entry, "ms");
    check.reasons = textList(entry, "reasons", where);
    check.skipped = textList(entry, "skipped", where);
    check.cutShort = text(entry, "cut_short", where, true);
    check.weak = text(entry, "weak", where, true);
    check.incomplete = flag(entry, "incomplete", false);
    if (entry.contains("properties"))
        for (const auto &[key, value] : field(entry, "properties", Json::value_t::object, where).items())
            if (value.is_string())
                check.properties[safeText(key)] = safeText(value.get<std::string>());
    return check;
}

Build readBuild(const Json &item, const std::string &where)
{
    if (!item.is_object())
        throw Refused(where + ": not an object");
    Build build;
    build.name = text(item, "name", where);
    build.bin = text(item, "bin", where, true);
    build.folder = text(item, "folder", where, true);
    build.host = text(item, "host", where, true);
    build.started = text(item, "started", where, true);
    build.ms = number(item, "ms");
    build.complete = flag(item, "complete", true);
    build.interrupted = text(item, "interrupted", where, true);
    build.programs = textList(item, "programs", where);
    build.missing = textList(item, "missing", where);
    if (item.contains("missing_reasons"))
        for (const auto &[program, why] : field(item, "missing_reasons", Json::value_t::object, where).items())
            if (why.is_string())
                build.whyMissing[safeText(program)] = safeText(why.get<std::string>());
    for (auto [key, into] : {std::pair{"required_asked", &build.requiredAsked}, {"required_points", &build.requiredPoints}})
        if (item.contains(key))
            for (const auto &[program, count] : field(item, key, Json::value_t::object, where).items()) {
                if (!count.is_number_integer() || count.get<long>() < 0 || count.get<long>() > 100000)
                    throw Refused(where + ": \"" + key + "\" holds something other than a count");
                (*into)[safeText(program)] = count.get<int>();
            }
    build.partial = text(item, "partial", where, true);
    const Json &checks = field(item, "checks", Json::value_t::array, where);
    for (std::size_t i = 0; i < checks.size(); ++i)
        build.checks.push_back(readCheck(checks[i], where + ", check " + std::to_string(i + 1)));
    // A build is its checks: one that has none, and no program missing to
    // explain why, was not checked at all, or was emptied since.
    if (build.checks.empty() && build.missing.empty())
        throw Refused(where + ": a build without checks");
    return build;
}

}  // namespace

void JsonReporter::write(std::ostream &out, const Run &run) const
{
    const Key *key = key_;
    Json list = Json::array();
    for (const auto &build : run.builds) {
        list.push_back(buildJson(build));
        if (key)
            addSignature(list.back(), *key);
    }
    Json document{{"format", "signals-check results"}, {"format_version", formatVersion}, {"complete", run.complete()}};
    if (!run.interrupted.empty())
        document["interrupted"] = safeText(run.interrupted);
    document["not_checked"] = texts(run.notChecked);
    document["no_results"] = texts(run.noResults);
    if (!run.about.version.empty())
        document["about"] = Json{{"version", safeText(run.about.version)},
                                 {"options", texts(run.about.options)},
                                 {"sandbox", safeText(run.about.sandbox)}};
    document["builds"] = list;
    // Every text went through safeText(), so is valid UTF-8; replace is only
    // there so that no text can ever stop the file being written.
    out << document.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
}

std::optional<Run> readJson(const std::string &contents, std::string &error, const Key *key)
{
    try {
        Json document = Json::parse(contents);
        if (!document.is_object() || document.value("format", "") != "signals-check results")
            throw Refused("not the results of signals-check (no \"format\": \"signals-check results\")");
        auto version = document.find("format_version");
        if (version == document.end() || !version->is_number_integer() || version->get<long>() < 1 ||
            version->get<long>() > formatVersion)
            throw Refused("format_version " + (version == document.end() ? std::string("missing") : version->dump()) +
                          " is not one this signals-check reads (1 to " + std::to_string(formatVersion) + ")");
        const Json &list = field(document, "builds", Json::value_t::array, "the file");
        Run run;
        for (std::size_t i = 0; i < list.size(); ++i) {
            std::string where = "build " + std::to_string(i + 1);
            if (key && list[i].is_object())
                checkSignature(list[i], *key, where);
            run.builds.push_back(readBuild(list[i], where));
        }
        run.notChecked = textList(document, "not_checked", "the file");
        run.noResults = textList(document, "no_results", "the file");
        if (document.contains("about")) {
            const Json &about = field(document, "about", Json::value_t::object, "the file");
            run.about.version = text(about, "version", "the file's about", true);
            run.about.options = textList(about, "options", "the file's about");
            run.about.sandbox = text(about, "sandbox", "the file's about", true);
        }
        run.interrupted = text(document, "interrupted", "the file", true);
        // A run that was cut short says so of itself too: then at least one
        // of its builds is incomplete, whatever else the file says.
        if (!flag(document, "complete", true) && run.notChecked.empty() &&
            std::all_of(run.builds.begin(), run.builds.end(), [](const Build &b) { return b.complete; }))
            for (auto &build : run.builds)
                build.complete = false;
        if (run.builds.empty() && run.notChecked.empty() && run.noResults.empty())
            throw Refused("no build in it");
        return run;
    } catch (const Json::exception &e) {
        error = std::string("not JSON: ") + e.what();
    } catch (const Refused &e) {
        error = e.what();
    }
    return std::nullopt;
}

}  // namespace results
