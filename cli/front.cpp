// quayline-recv as installed on Unix: a small program without Qt in front of the Qt one, so that
// --help, --version and the port's open come without loading Qt and its libraries first. Where
// it is sure of the command line it opens and sets up the port itself, lock file and all, and
// hands it to the Qt program across exec, which keeps the PID the lock file names. On anything
// else it hands over nothing, and the Qt program does all, with its own messages.
#include "cli/usage.h"
#include "serial/portopen.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace
{

// What the Qt program will open, when the command line says it for sure.
struct Plan {
    std::string device;
    portopen::Line line;
};

bool digitsOnly(const std::string& s)
{
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// A plain decimal number of seconds from least to 86400, above least when above is set.
bool seconds(const std::string& s, double least, bool above)
{
    const size_t dot = s.find('.');
    const std::string whole = s.substr(0, dot);
    if (!digitsOnly(whole) || (dot != std::string::npos && !digitsOnly(s.substr(dot + 1))))
        return false;
    const double v = std::strtod(s.c_str(), nullptr);
    return v <= 86400 && (above ? v > least : v >= least);
}

// The options a receive takes, which the fast path reads: their names are usage's, the same
// table Qt's parser is built from. The rest (--list, --no-clobber, --amiga-script, and --help or
// --version among others) are left to the Qt program.
const usage::Id accepted[] = {usage::Port,   usage::Baud,  usage::Timeout, usage::Wait,
                              usage::Output, usage::Into,  usage::Stall,   usage::Quiet,
                              usage::Force,  usage::Names, usage::Tree,    usage::Uaem};

// The accepted option a name stands for, long (--name) or short (-n); -1 for none.
int optionNamed(const std::string& name, bool isLong)
{
    for (const usage::Id id : accepted) {
        const char* n = isLong ? usage::options[id].longName : usage::options[id].shortName;
        if (n && *n && name == n)
            return id;
    }
    return -1;
}

// The command line as the fast path reads it: each option at most once, one PORT at most.
struct CommandLine {
    bool seen[usage::OptionCount] = {};
    std::string value[usage::OptionCount];
    std::string positional;
    bool hasPositional = false;
};

// Reads argv into c, only in the forms Qt reads the same way: false at anything else.
bool readArguments(int argc, char* argv[], CommandLine* c)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.size() < 2 || arg[0] != '-') {
            if (c->hasPositional || arg.empty() || arg[0] == '-')
                return false;
            c->hasPositional = true;
            c->positional = arg;
            continue;
        }
        std::string name = arg.substr(arg[1] == '-' ? 2 : 1), attached;
        const bool isLong = arg[1] == '-';
        bool hasAttached = false;
        if (isLong) {
            if (const size_t eq = name.find('='); eq != std::string::npos) {
                attached = name.substr(eq + 1);
                name.resize(eq);
                hasAttached = true;
            }
        } else if (name.size() != 1) {
            return false; // -b9600 or -qf: read by Qt's own rules
        }
        const int id = optionNamed(name, isLong);
        if (id < 0 || c->seen[id])
            return false;
        c->seen[id] = true;
        if (!usage::options[id].valueName) {
            if (hasAttached)
                return false;
            continue;
        }
        if (hasAttached) {
            c->value[id] = attached;
        } else {
            if (i + 1 >= argc)
                return false;
            c->value[id] = argv[++i];
        }
    }
    return true;
}

// The port, named once and by a path as it is opened; COM1 and ttyUSB0 the Qt program names
// itself.
bool portOf(const CommandLine& c, std::string* port)
{
    if (c.seen[usage::Port] == c.hasPositional) // none, or both
        return false;
    *port = c.hasPositional ? c.positional : c.value[usage::Port];
    return port->size() >= 2 && (*port)[0] == '/' && !std::isspace((unsigned char)port->back());
}

// The baud rate, and the times, in the plain forms that read alike here and in Qt.
bool numbersOf(const CommandLine& c, long long* baud)
{
    *baud = 19200;
    if (c.seen[usage::Baud]) {
        const std::string& b = c.value[usage::Baud];
        if (!digitsOnly(b) || b.size() > 9)
            return false;
        *baud = std::atoll(b.c_str());
    }
    return *baud > 0 && (!c.seen[usage::Timeout] || seconds(c.value[usage::Timeout], 0, true)) &&
           (!c.seen[usage::Wait] || seconds(c.value[usage::Wait], 0, false));
}

// The rules the Qt program refuses a command line by before it opens the port, the file's bytes
// bound for a terminal among them.
bool refusedByQt(const CommandLine& c)
{
    const bool series = c.seen[usage::Into], names = c.seen[usage::Names] || c.seen[usage::Tree];
    const bool stall = c.seen[usage::Stall], output = c.seen[usage::Output];
    if ((series && (c.value[usage::Into].empty() || output)) || (!series && names) ||
        (c.seen[usage::Uaem] && !names) || (stall && !(series && names)) ||
        (stall && !seconds(c.value[usage::Stall], 0, true)) ||
        (output && c.value[usage::Output].empty()))
        return true;
    return !series && (!output || c.value[usage::Output] == "-") && ::isatty(STDOUT_FILENO) &&
           !c.seen[usage::Force];
}

// Only the options a receive takes, each once, in the forms Qt reads the same way; and only
// what the Qt program goes on to open the port for.
bool plan(int argc, char* argv[], Plan* out)
{
    CommandLine c;
    std::string port;
    long long baud = 0;
    if (!readArguments(argc, argv, &c) || !portOf(c, &port) || !numbersOf(c, &baud) ||
        refusedByQt(c))
        return false;
    out->device = port;
    out->line.baud = std::int32_t(baud);
    return true;
}

// The Qt program: where the build puts it beside this one, or where it is installed.
std::string body()
{
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return {};
    self[n] = '\0';
    std::string folder(self);
    folder.resize(folder.rfind('/') + 1);
    for (const char* relative : {QUAYLINE_BODY_BUILT, QUAYLINE_BODY_INSTALLED}) {
        const std::string path = folder + relative;
        if (::access(path.c_str(), X_OK) == 0)
            return path;
    }
    return folder + QUAYLINE_BODY_INSTALLED;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
        std::fputs(usage::helpText().c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 3;
    }
    if (argc == 2 && (!std::strcmp(argv[1], "--version") || !std::strcmp(argv[1], "-v"))) {
        std::fputs(usage::versionText().c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 3;
    }

    const std::string program = body();
    Plan p;
    portopen::Opened port;
    sigset_t ending, before;
    sigemptyset(&ending);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&ending, signal);
    ::sigprocmask(SIG_BLOCK, &ending, &before);
    int held = 0; // the ones blocked here, not before
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        if (!sigismember(&before, signal))
            held |= portopen::heldBit(signal);
    // With a standard stream closed the port would take its number: left to the Qt program.
    bool handed = false, streams = true;
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        streams = streams && ::fcntl(fd, F_GETFD) >= 0;
    if (streams && plan(argc, argv, &p) &&
        portopen::open(p.device, p.line, "quayline-recv", &port).failure ==
            portopen::Failure::None) {
        handed = portopen::handOver(port, p.device, p.line, held);
        if (!handed)
            portopen::release(port);
    }
    if (!handed)
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
    ::execv(program.c_str(), argv);
    const int error = errno;
    if (handed) {
        portopen::release(port);
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
    }
    std::fprintf(stderr, "quayline-recv: %s cannot be started: %s\n", program.c_str(),
                 std::strerror(error));
    return 127;
}
