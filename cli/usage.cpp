#include "cli/usage.h"

#include "resources/about.h"

#include <algorithm>
#include <vector>

namespace usage
{

const Option options[OptionCount] = {
    {"p", "port", "PORT", nullptr, portDescription},
    {"b", "baud", "BAUD", "19200", "Line speed in baud (default 19200)."},
    {"t", "timeout", "SECONDS", "5", "Seconds of quiet that end the file (default 5)."},
    {"w", "wait", "SECONDS", nullptr,
     "Seconds to wait for the first byte (default: the timeout; with -d, for each file, "
     "default: until interrupted); 0 waits until interrupted."},
    {"o", "output", "FILE", nullptr, "Where the file goes; - for standard output."},
    {"d", "into", "DIR", nullptr,
     "Receive one file after another into DIR, each named by its format (received-001.zip "
     "...) or as announced; never replaces a file."},
    {nullptr, "names", nullptr, nullptr,
     "With -d: a file may begin with a line QUAYLINE-NAME <name>, which names it. A file "
     "without a usable name keeps the number of its place in the series, so the numbers of a "
     "named series have gaps."},
    {nullptr, "stall", "SECONDS", "60",
     "With -d --names: how long the rest of a file announced with its size (QUAYLINE-FILE "
     "<size> <name>) is awaited after a pause, however much longer than -t (default 60)."},
    // --tree and --uaem (cli/tree.h, cli/uaem.h).
    {nullptr, "tree", nullptr, nullptr,
     "With -d (names implied): an announced path below the Amiga's volume (Docs/ReadMe) is "
     "made in DIR, folder by folder, never through a link or into another user's folder; "
     "folders announced on their own are made too, and the dates and comments announced are "
     "kept. With --amiga-script: the script that sends a whole VOLUME:PATH so."},
    {nullptr, "uaem", nullptr, nullptr,
     "With -d --tree or --names: FS-UAE's NAME.uaem beside each file and folder, with its "
     "protection bits, date and comment, as a directory hard drive of FS-UAE reads them."},
    {"n", "no-clobber", nullptr, nullptr, "Never replace an existing FILE."},
    {"l", "list", nullptr, nullptr, "List the serial ports found."},
    {"q", "quiet", nullptr, nullptr, "No progress and no summary."},
    {"f", "force", nullptr, nullptr,
     "Write the file to standard output even when it is a terminal."},
    {nullptr, "amiga-script", nullptr, nullptr,
     "Print what to type on the Amiga to send the files that PATTERN (the argument, default "
     "DF0:) names, with the pause from -t and the names if --names."},
    // Its own help option: Qt's would offer --help-all, for options this program has none of.
    {"h", "help", nullptr, nullptr, "Show the options."},
    // As Qt's own version option says it.
    {"v", "version", nullptr, nullptr, "Displays version information."},
};

const std::string description =
    std::string(
        "Receives one file over a serial line: raw bytes, 8N1, no flow control; the end of the "
        "file is a quiet line. With -d, receives one file after another into a folder.\n\n"
        "Exit status: 0 received (with -d: every file received and none incomplete or damaged), 1 "
        "no data before the wait ended (with -d: no file at all), 2 the port could not be opened, "
        "3 "
        "a read or write failure, 4 received but incomplete or damaged, or another program read "
        "some of it (the file is kept; with -d: one file or more), 64 bad arguments, 128+n ended "
        "by signal n (with -d: only in the middle of a file, or with a file left unchecked).") +
    systemNotes;

const char* const portArgument = "PORT";
const char* const portArgumentSyntax = "[PORT]";
const char* const portArgumentDescription = "The serial port, as with -p.";

namespace
{

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One entry: its names in a column of width nameWidth, its description wrapped beside them
// at 79 columns, by Qt's rule (QCommandLineParser's wrapText). The texts are ASCII.
std::string wrapped(const std::string& names, int nameWidth, const std::string& text)
{
    const std::string indentation = "  ";
    size_t nameIndex = 0;
    auto nextNameSection = [&] {
        std::string section = names.substr(std::min(nameIndex, names.size()), size_t(nameWidth));
        nameIndex += section.size();
        return section;
    };
    std::string out;
    const int max = 79 - (int(indentation.size()) + nameWidth + 1);
    const int len = int(text.size());
    int lineStart = 0, lastBreakable = -1, x = 0;
    for (int i = 0; i < len; ++i) {
        ++x;
        const char c = text[size_t(i)];
        if (isSpace(c))
            lastBreakable = i;
        int breakAt = -1, nextLineStart = -1;
        if (x > max && lastBreakable != -1) {
            breakAt = lastBreakable; // time to break, and where is known
            nextLineStart = lastBreakable + 1;
        } else if ((x > max - 1 && lastBreakable == -1) || i == len - 1) {
            breakAt = i + 1; // nowhere to break, or the end
            nextLineStart = breakAt;
        } else if (c == '\n') {
            breakAt = i;
            nextLineStart = i + 1;
        }
        if (breakAt != -1) {
            std::string name = nextNameSection();
            name.resize(std::max(name.size(), size_t(nameWidth)), ' ');
            out += indentation + name + ' ' +
                   text.substr(size_t(lineStart), size_t(breakAt - lineStart)) + '\n';
            x = 0;
            lastBreakable = -1;
            lineStart = nextLineStart;
            if (lineStart < len && isSpace(text[size_t(lineStart)]))
                ++lineStart; // no line starts with a space
            i = lineStart;
        }
    }
    while (nameIndex < names.size())
        out += indentation + nextNameSection() + '\n';
    return out;
}

} // namespace

std::string helpText()
{
    std::string text = std::string("Usage: quayline-recv [options] ") + portArgumentSyntax + '\n' +
                       description + "\n\nOptions:\n";
    std::vector<std::string> names;
    size_t longest = 0;
    for (const Option& o : options) {
        std::string n;
        if (o.shortName)
            n = std::string("-") + o.shortName + ", ";
        n += std::string("--") + o.longName;
        if (o.valueName)
            n += std::string(" <") + o.valueName + '>';
        longest = std::max(longest, n.size());
        names.push_back(n);
    }
    longest = std::max(longest, std::string(portArgument).size());
    const int width = std::min(50, int(longest) + 1);
    for (size_t i = 0; i < names.size(); ++i)
        text += wrapped(names[i], width, options[i].description);
    text += "\nArguments:\n";
    text += wrapped(portArgument, width, portArgumentDescription);
    return text;
}

std::string versionText()
{
    return std::string("quayline-recv ") + QUAYLINE_VERSION + '\n';
}

} // namespace usage
