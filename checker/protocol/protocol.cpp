/*
 * Turns the channel's messages into lines of JSON and back. On the way out, encode picks the form
 * by the variant's type, and a record goes through encoded, which cuts each text and charges it to
 * one byte budget shared by the whole record. On the way in, decode tells the messages apart by
 * their keys and hands records to decoded, whose helpers throw on a malformed part; decode turns
 * that into an empty result. The two directions must agree on key names and on the words for
 * results and runaways.
 */
#include "protocol.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

namespace protocol {

namespace {

using Json = nlohmann::ordered_json;

// "... 3.2 MB more", "... 812 bytes more"
std::string more(std::size_t bytes)
{
    char text[64];
    if (bytes < 10000)
        std::snprintf(text, sizeof text, "\u2026 %zu bytes more", bytes);
    else if (bytes < 1000000)
        std::snprintf(text, sizeof text, "\u2026 %.1f kB more", static_cast<double>(bytes) / 1e3);
    else
        std::snprintf(text, sizeof text, "\u2026 %.1f MB more", static_cast<double>(bytes) / 1e6);
    return text;
}

// The size compared is the original text's, and the note comes on top of the cap: 70000 bytes
// become the first 65536, a newline and a note of 4464 bytes more.
std::string cut(const std::string &text)
{
    if (text.size() <= textCap)
        return text;
    return text.substr(0, textCap) + "\n" + more(text.size() - textCap);
}

// Texts as a list, each cut; past `room` bytes in all, the rest counted.
Json texts(const std::vector<std::string> &items, std::size_t &room)
{
    Json list = Json::array();
    std::size_t dropped = 0, droppedBytes = 0;
    for (const auto &item : items) {
        std::string text = cut(item);
        // A text too big for the room is passed over without ending the loop, so a shorter one
        // after it may still get in. The count of dropped bytes uses the item's full size, not its
        // cut size.
        if (text.size() > room) {
            ++dropped;
            droppedBytes += item.size();
            continue;
        }
        room -= text.size();
        list.push_back(text);
    }
    if (dropped > 0)
        list.push_back(std::to_string(dropped) + " more not shown, " + more(droppedBytes));
    return list;
}

// decoded accepts exactly these three words. A new Result must be added in both places: here it
// would go out as "fail".
const char *resultName(Result result)
{
    return result == Result::Pass ? "pass" : result == Result::Skip ? "skip" : "fail";
}

const char *runawayName(Runaway runaway)
{
    return runaway == Runaway::Forks ? "forks" : runaway == Runaway::Threads ? "threads" : "";
}

Json encoded(const Record &record)
{
    const Findings &found = record.findings;
    Json out{{"check", record.check}, {"result", resultName(record.result)}, {"ms", record.ms}};
    std::size_t room = recordCap;
    auto text = [&](const char *key, const std::string &value) {
        if (!value.empty()) {
            std::string shown = cut(value);
            // Room is unsigned, so taking off more than is left would wrap to a huge budget. A
            // single text is written even when the room is spent; only lists drop entries.
            room -= std::min(room, shown.size());
            out[key] = shown;
        }
    };
    auto list = [&](const char *key, const std::vector<std::string> &values) {
        if (!values.empty())
            out[key] = texts(values, room);
    };
    // The order matters for the budget as well as for the output: reasons come after these parts,
    // so many long reasons cannot use up the room the earlier lists need.
    text("hint", found.hint);
    text("advice", found.advice);
    text("order", found.order);
    text("explored", found.explored);
    list("limits", found.limits);
    list("unchecked", found.unchecked);
    list("not_run", found.notRun);
    if (found.coverage)
        out["coverage"] =
            Json{{"done", found.coverage->done}, {"total", found.coverage->total}, {"what", found.coverage->what}};
    if (found.runaway != Runaway::None)
        out["runaway"] = runawayName(found.runaway);
    list("reasons", found.reasons);
    text("seen", found.seen);
    return out;
}

// An absent key gives an empty list, matching encoded, which leaves empty parts out. A value that
// is not an array, or an item that is not a string, throws.
std::vector<std::string> textList(const Json &record, const char *key)
{
    std::vector<std::string> items;
    if (auto found = record.find(key); found != record.end())
        for (const auto &item : found->get<std::vector<Json>>())
            items.push_back(item.get<std::string>());
    return items;
}

std::string textOf(const Json &record, const char *key)
{
    auto found = record.find(key);
    return found == record.end() ? std::string() : found->get<std::string>();
}

// A record as the checks send it; a part of the wrong type, or a result or
// runaway of no known name, throws.
Record decoded(const Json &entry)
{
    Record record;
    record.check = entry.at("check").get<std::string>();
    std::string result = entry.at("result").get<std::string>();
    if (result != "pass" && result != "fail" && result != "skip")
        throw std::invalid_argument("no such result");
    record.result = result == "pass" ? Result::Pass : result == "skip" ? Result::Skip : Result::Fail;
    record.ms = entry.at("ms").get<long>();
    Findings &found = record.findings;
    found.reasons = textList(entry, "reasons");
    found.notRun = textList(entry, "not_run");
    found.unchecked = textList(entry, "unchecked");
    found.limits = textList(entry, "limits");
    found.seen = textOf(entry, "seen");
    found.hint = textOf(entry, "hint");
    found.advice = textOf(entry, "advice");
    found.order = textOf(entry, "order");
    found.explored = textOf(entry, "explored");
    // Coverage may be absent, but once present it needs all three of its parts, as at() throws on
    // a missing one.
    if (auto coverage = entry.find("coverage"); coverage != entry.end())
        found.coverage = Coverage{coverage->at("done").get<long>(), coverage->at("total").get<long>(),
                                  coverage->at("what").get<std::string>()};
    if (std::string runaway = textOf(entry, "runaway"); !runaway.empty()) {
        if (runaway != "forks" && runaway != "threads")
            throw std::invalid_argument("no such runaway");
        found.runaway = runaway == "forks" ? Runaway::Forks : Runaway::Threads;
    }
    return record;
}

}  // namespace

std::string encode(const Message &message)
{
    Json out;
    if (const auto *begin = std::get_if<Begin>(&message))
        out = Json{{"begin", begin->check}};
    else if (const auto *record = std::get_if<Record>(&message))
        out = encoded(*record);
    else
        out = Json{{"sandbox", cut(std::get<SandboxFailure>(message).why)}};
    // Dumped without indentation, newlines inside texts are escaped, so the one added here is the
    // line's only one. The replace handler matters because cut counts bytes and may split a UTF-8
    // character, which the default handler would throw on.
    return out.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::optional<Message> decode(std::string_view line)
{
    try {
        Json entry = Json::parse(line);
        if (!entry.is_object() || entry.size() == 0)
            return std::nullopt;
        // Begin and sandbox messages must have their key alone. An object with further keys is
        // read as a record if it has "check", and keys that decoded does not look up are ignored.
        if (entry.contains("begin") && entry.size() == 1)
            return Begin{entry["begin"].get<std::string>()};
        if (entry.contains("sandbox") && entry.size() == 1)
            return SandboxFailure{entry["sandbox"].get<std::string>()};
        if (entry.contains("check"))
            return decoded(entry);
    } catch (const std::exception &) {
    }
    return std::nullopt;
}

}  // namespace protocol
