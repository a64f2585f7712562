/*
 * Steps through the channel's lines as a small state machine, whose state is what `got` already
 * holds: the beginning, then one record. The first line out of turn fills `wrong`, which ends the
 * loop.
 */
#include "channel.h"

#include <sstream>
#include <variant>

namespace frontend {

Received readChannel(const std::string &text, const std::string &test)
{
    Received got;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line) && got.wrong.empty();) {
        auto due = [&] { return got.record ? "nothing more" : got.began ? "its record" : "its beginning"; };
        std::optional<protocol::Message> message = protocol::decode(line);
        if (!message) {
            got.wrong = "\"" + line.substr(0, 80) + "\", not a record, where " + due() + " was due";
            continue;
        }
        const auto *begin = std::get_if<protocol::Begin>(&*message);
        const auto *record = std::get_if<protocol::Record>(&*message);
        const auto *sandbox = std::get_if<protocol::SandboxFailure>(&*message);
        // Before the checks begin, the sandbox may say why it could not be
        // set up.
        if (!got.began && sandbox)
            got.sandbox = sandbox->why;
        else if (!got.began && begin && begin->check == test)
            got.began = true;
        else if (got.began && !got.record && record && record->check == test)
            got.record = *record;
        else
            got.wrong = "\"" + line.substr(0, 80) + "\" where " + due() + " was due";
    }
    // getline also returns a last line that lacks its newline, so a truncated record could still
    // have decoded.
    if (got.record && got.wrong.empty() && !text.ends_with("\n"))
        got.wrong = "its record was cut short";
    // Begin, record, record: the third line is wrong, and the record already taken is dropped too.
    if (!got.wrong.empty())
        got.record.reset();
    return got;
}

}  // namespace frontend
