#pragma once

// quayline-recv's options and the words of its --help, without Qt: the front program prints
// them before Qt has loaded, and the Qt program parses its command line by the same table.

#include <string>

namespace usage
{

struct Option {
    const char* shortName; // nullptr for none
    const char* longName;
    const char* valueName;    // nullptr for an option that takes no value
    const char* defaultValue; // nullptr for none
    const char* description;
};

// In the order --help lists them.
enum Id {
    Port,
    Baud,
    Timeout,
    Wait,
    Output,
    Into,
    Names,
    Stall,
    Tree,
    Uaem,
    NoClobber,
    List,
    Quiet,
    Force,
    AmigaScript,
    Help,
    Version,
    OptionCount
};
extern const Option options[OptionCount];

// The program's description, above the options, with what differs on this system.
extern const std::string description;
// What differs by system (usage_unix.cpp, usage_windows.cpp): -p's words, and a paragraph
// after the description (empty where there is nothing to say).
extern const char* const portDescription;
extern const char* const systemNotes;
// The one positional argument.
extern const char* const portArgument;            // its name
extern const char* const portArgumentSyntax;      // as the usage line shows it
extern const char* const portArgumentDescription; // its line under Arguments

// --help's text, laid out as Qt's QCommandLineParser lays it out, and --version's.
std::string helpText();
std::string versionText();

} // namespace usage
