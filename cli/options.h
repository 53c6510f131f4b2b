#pragma once

#include <QString>

namespace recv
{

// The settings of one run, read once from the command line and handed down as they are.
struct Options {
    QString portText; // as given; empty when none was
    int baud = 19200;
    double timeout = 5; // seconds of quiet that end the file
    double wait = 5;    // seconds to wait for the first byte; infinity for no limit
    QString output;
    bool quiet = false;
    bool noClobber = false;
    bool force = false;
    // A series of files into a folder, rather than one file.
    QString into;
    bool names = false; // files may announce their names
    double stall = 60;  // how long the rest of a file announced with its size is awaited
    bool tree = false;  // --tree: the announced paths below the volume, folders and all
    bool uaem = false;  // --uaem: FS-UAE's sidecars
    // Print the Amiga's side of a series instead, for the files PATTERN names.
    bool amigaScript = false;
    QString pattern;
};

// Reads the command line into o. Returns -1 to go on, or the exit status to end with at once
// (after --help, --version, --list or a mistake, which it reports).
int parseOptions(Options& o);

} // namespace recv
