// A build's own page (--html-dir): the results of that build alone, fit to
// hand to its student, and the file each is written to.
#include <algorithm>
#include <set>

#include "results.h"
#include "shown.h"

namespace results {

std::string About::command() const
{
    std::string text = "signals-check";
    for (const auto &option : options)
        text += " " + shellWord(option);
    return text;
}

Run ownRun(const Run &run, std::size_t build)
{
    Run own;
    own.builds = {run.builds.at(build)};
    own.interrupted = run.interrupted;
    own.about = run.about;
    // Every other --bin, and the roster that names the class, are left
    // out: the page names its own build only.
    own.about.options.clear();
    const auto &options = run.about.options;
    for (std::size_t i = 0; i < options.size(); ++i) {
        bool paired = (options[i] == "--bin" || options[i] == "--roster") && i + 1 < options.size();
        if (paired && (options[i] == "--roster" || options[i + 1] != own.builds.front().name)) {
            ++i;
            continue;
        }
        // The files a --summary merged hold other runs' builds.
        static const std::set<std::string> valued = {"--json", "--html", "--csv", "--html-dir", "--color"};
        auto before = options.begin() + static_cast<long>(i);
        bool merged = std::find(options.begin(), before, "--summary") != before && !options[i].starts_with("-") &&
                      (i == 0 || !valued.count(options[i - 1]));
        if (merged)
            continue;
        own.about.options.push_back(options[i]);
    }
    return own;
}

std::vector<std::string> pageNames(const Run &run)
{
    std::vector<std::string> names;
    std::set<std::string> taken;
    for (const auto &build : run.builds) {
        // As the name is shown (safeLine), so that a character that acts on
        // the text around it never reaches a file name either, and a page
        // written from a results file gets the name the run gave it.
        std::string base = safeLine(studentName(build.name));
        for (char &c : base)
            if (c == '/' || c == '\\')
                c = '_';
        if (base.empty() || base.front() == '.')
            base.insert(0, "build");
        std::string name = base + ".html";
        for (int n = 2; taken.count(name) || name == "index.html"; ++n)
            name = base + "-" + std::to_string(n) + ".html";
        taken.insert(name);
        names.push_back(name);
    }
    return names;
}

}  // namespace results
