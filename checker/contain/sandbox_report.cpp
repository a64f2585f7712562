/*
 * Turns a Status, the mask of parts in force plus the reasons noted for missing ones, into report
 * lines and into a yes or no for a required Level. describe() walks one table of names twice, for
 * what is in force and for what is missing, and consequence() words each gap by the fallbacks that
 * the mask shows. Status::holds() and shortfall() judge and explain a Level from that same mask.
 * Nothing here changes a Status; the only other input is the effective user ID, which should be
 * that of the trial.
 */
#include "sandbox.h"

#include <unistd.h>

#include <string>
#include <utility>

namespace sandbox {

namespace {

// The report follows this order, not that of the bits. A part left out here would appear in
// neither list of describe().
const std::pair<Part, const char *> partNames[] = {
    {User, "user namespace"},       {Pid, "PID namespace"}, {Mount, "mount namespace"},
    {Files, "read-only files"},     {Network, "network namespace"},
    {Ipc, "IPC namespace"},         {Filter, "system call filter"},
    {Scope, "scoped signals"},      {Holds, "the kernel's holds"},
    {OwnUser, "a user ID of its own"},
    {LandlockFiles, "files kept by Landlock"}, {LandlockNetwork, "TCP refused by Landlock"},
};

const char *nameOf(Part part)
{
    for (auto [p, name] : partNames)
        if (p == part)
            return name;
    return "";
}

// What a missing part lets a program do, given what stands in for it.
std::string consequence(const Status &status, Part part)
{
    auto has = [&](Part p) { return (status.parts & p) != 0; };
    // The fallback that would stand in, and why it does not, if it was tried.
    auto tried = [&](Part fallback) {
        // Only a refused fallback has a reason noted, so one that was never attempted adds nothing
        // to the sentence.
        auto why = status.why.find(fallback);
        return why == status.why.end() ? std::string()
                                       : std::string("; no ") + nameOf(fallback) + " either (" + why->second + ")";
    };
    switch (part) {
    case User:
        // Comes before the test of OwnUser, because fallBack() gives that part to root alone.
        if (geteuid() != 0)
            return "an ordinary user can set up no namespace without one";
        if (has(OwnUser))
            return "the programs run instead as a user of the check's own, without root's powers: no process of "
                   "root's or of another check is in their reach";
        return "the programs run as root with all its powers, and could undo the rest" + tried(OwnUser);
    case Pid:
        return "what the programs start may outlive signals-check if it is killed";
    case Mount:
        return "the programs see the file system as the user does";
    case Files:
        // Both fallbacks can be in force for root; Landlock's sentence then wins, as its rules are
        // the narrower.
        if (has(LandlockFiles))
            return "Landlock keeps the programs to their folder (no cap on its size) and the system's files, "
                   "read-only; they may still reach the machine's Unix sockets";
        if (has(OwnUser))
            return "the programs see the machine's files and sockets, and can write where any user can" +
                   tried(LandlockFiles);
        return "the programs see the machine's files and sockets, can write wherever the user can, and fill "
               "the disk" + tried(LandlockFiles);
    case Network:
        if (has(LandlockNetwork))
            return "Landlock refuses the programs every TCP port; UDP they may still use";
        return "the programs can reach the network" + tried(LandlockNetwork);
    case Ipc:
        return "the programs share System V IPC with the machine";
    case Filter:
        return "the programs may make any system call: mount, bpf, keyctl, ...";
    case Scope:
        if (has(OwnUser))
            return "the programs' user cannot signal the checker, which is root's";
        // kill(-1) reaches whatever the caller may signal in its PID namespace; without a separate
        // one, that includes signals-check.
        if (!has(Pid))
            return "a program can signal or stop the checker that judges it, and its kill(-1) ends every process "
                   "of the user's, signals-check and the shell included: --require-sandbox judge refuses to run";
        return "a program can signal or stop the checker that judges it: the check then fails, but is not "
               "judged on what the program does";
    case Holds:
        return "no call of the programs can be stopped at the kernel, so the checks of the mechanism (the token "
               "goes by signals, the wake up is sigalrm from its alarm, each line written by the process it names) "
               "are not run and the exploration holds only a dynamically linked program's C library calls: a "
               "program that prints the right lines another way can pass; --require-sandbox refuses to run";
    // Only the fallback parts end here, and describe() never asks about those.
    default:
        return {};
    }
}

}  // namespace

std::vector<std::string> describe(const Status &status)
{
    std::vector<std::string> lines;
    unsigned parts = status.parts;
    if (status.complete()) {
        lines.push_back("sandbox: each check in user, PID, mount, network and IPC namespaces of its own: only the "
                        "system's programs and libraries, a few files of /etc and the programs' folders, read-only, "
                        "and its own folder; no socket of the machine, loopback only, dangerous system calls "
                        "refused, the checker out of the programs' reach, nothing outlives signals-check");
        return lines;
    }
    std::string inForce;
    for (auto [part, name] : partNames)
        if (parts & part)
            inForce += std::string(inForce.empty() ? "" : ", ") + name;
    lines.push_back("sandbox: incomplete; in force: " + (inForce.empty() ? std::string("nothing") : inForce));
    for (auto [part, name] : partNames) {
        // A missing fallback gets no line of its own: tried() mentions it under the part it would
        // have replaced.
        if ((parts & part) || !(part & allParts))
            continue;
        // When the trial dies without a word, probe() notes a reason for User alone, so the other
        // parts read "not tried".
        auto why = status.why.find(part);
        lines.push_back(std::string("sandbox: missing ") + name + " (" +
                        (why != status.why.end() ? why->second : "not tried") + "): " + consequence(status, part));
    }
    return lines;
}

bool Status::holds(Level level) const
{
    // Scope and OwnUser can replace each other; Filter and Holds have no substitute. Filter,
    // OwnUser and Holds alone thus satisfy Judge, and Files too, since OwnUser counts in both
    // tests, but not Full.
    bool judge = (parts & Filter) && (parts & (Scope | OwnUser)) && (parts & Holds);
    bool files = (parts & (Files | LandlockFiles | OwnUser)) != 0;
    switch (level) {
    case Level::None:
        return true;
    case Level::Judge:
        return judge;
    case Level::Files:
        return judge && files;
    case Level::Full:
        return complete();
    }
    return false;
}

std::string Status::shortfall(Level level) const
{
    // Tested whatever the level, so the answer makes sense only after holds() has returned false.
    if (!(parts & Holds)) {
        // This local hides the member map of the same name, hence the this-> around it.
        auto why = this->why.find(Holds);
        return "the kernel's holds cannot be had here, so the checks of the mechanism would not run (" +
               (why != this->why.end() ? why->second : std::string("not tried")) + ")";
    }
    if (level == Level::Full)
        return "not every part of the sandbox could be set up";
    return "the sandbox does not hold at that level here";
}

Level levelNamed(const std::string &name)
{
    for (Level level : {Level::Judge, Level::Files, Level::Full})
        if (name == levelName(level))
            return level;
    // "none" and a misspelt name both end here, so a caller cannot tell them apart; the comparison
    // is exact, case included.
    return Level::None;
}

const char *levelName(Level level)
{
    switch (level) {
    case Level::Judge:
        return "judge";
    case Level::Files:
        return "files";
    case Level::Full:
        return "full";
    case Level::None:
        break;
    }
    return "none";
}

}  // namespace sandbox
